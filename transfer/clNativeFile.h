#pragma once
// An open file of the operating system: positioned reads and writes, size changes and block reservation.
// The only place that calls the system's file operations; a port to another system replaces its
// implementation file.

#include "clStream.h"

#include <QString>
#include <QtGlobal>

#include <span>

// No mode opens through a symbolic link: a link where the file is expected is an error, never followed.
enum TclFileOpenMode {
    fmCreate,       // creates the file, or truncates an existing one; read and write
    fmCreateNew,    // creates the file; an existing one (or a link) of that name is an error; read and write
    fmOpenReadWrite // an existing file; read and write
};

class TclNativeFile {
public:
    // Throws EclStreamError with the system's text.
    TclNativeFile(const QString &AFileName, TclFileOpenMode AMode);
    TclNativeFile(const TclNativeFile &) = delete;
    TclNativeFile &operator=(const TclNativeFile &) = delete;
    ~TclNativeFile();

    // Bytes moved; on a system failure returns what was moved so far and sets AErrorCode (errno), else
    // sets it to 0. Interrupted calls are repeated, short transfers continued.
    qint64 ReadAt(qint64 APosition, void *ABuffer, qint64 ACount, int &AErrorCode) const;
    // The blocks one after the other from APosition, in one system call where the system takes them all.
    qint64 WriteBlocksAt(qint64 APosition, std::span<const TclWriteBlock> ABlocks, int &AErrorCode) const;

    // These throw EclStreamError.
    qint64 Size() const;
    void Truncate(qint64 ASize) const;
    // Allocates the blocks of the first ASize bytes, so that later writes there cannot run out of space.
    void Reserve(qint64 ASize) const;

    int Handle() const { return FHandle; }
    QString FileName() const { return FFileName; }

private:
    QString FFileName;
    int FHandle = -1;
};
