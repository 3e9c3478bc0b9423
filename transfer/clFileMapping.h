#pragma once
// A shared read-write view of the first bytes of an open file. The only place that calls the system's
// mapping operations.

#include "clNativeFile.h"

#include <QtGlobal>

class TclFileMapping {
public:
    // Maps the first ASize bytes (> 0) of AFile; throws EclStreamError.
    TclFileMapping(const TclNativeFile &AFile, qint64 ASize);
    TclFileMapping(const TclFileMapping &) = delete;
    TclFileMapping &operator=(const TclFileMapping &) = delete;
    ~TclFileMapping();

    char *Data() const { return FData; }
    qint64 Size() const { return FSize; }

private:
    char *FData = nullptr;
    qint64 FSize = 0;
};
