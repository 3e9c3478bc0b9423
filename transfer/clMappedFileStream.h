#pragma once
// A file of a fixed size written through a memory mapping, with random access within that size. The
// file's blocks are reserved when it is sized: a write into an unreserved page of a full disk would kill
// the process (SIGBUS) instead of failing, so a disk without room fails the sizing with a clear error.

#include "clFileMapping.h"
#include "clNativeFile.h"
#include "clStream.h"

#include <memory>

class TclMappedFileStream : public TclStream {
public:
    // Opens or creates AFileName and sizes it to ASize (>= 0). Throws EclStreamError.
    TclMappedFileStream(const QString &AFileName, TclFileOpenMode AMode, qint64 ASize);

    qint64 Size() const override { return FSize; }
    // Resizes the file and its mapping; throws EclStreamError.
    void SetSize(qint64 ASize) override;
    qint64 Read(void *ABuffer, qint64 ACount) override;
    // Stores only what fits within Size; a write past the end sets LastErrorCode to EFBIG.
    qint64 Write(const void *ABuffer, qint64 ACount) override;

    QString FileName() const { return FFile.FileName(); }

private:
    TclNativeFile FFile;
    std::unique_ptr<TclFileMapping> FMapping; // none while the size is 0; unmapped before the file closes
    qint64 FSize = 0;
};
