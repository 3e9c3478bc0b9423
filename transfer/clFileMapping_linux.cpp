#include "clFileMapping.h"

#include "clStream.h"

#include <cerrno>
#include <sys/mman.h>

TclFileMapping::TclFileMapping(const TclNativeFile &AFile, qint64 ASize) : FSize(ASize) {
    // Mapping every page up front costs far less than one page fault per fresh page while writing.
    void *data = ::mmap(nullptr, static_cast<size_t>(ASize), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_POPULATE, AFile.Handle(), 0);
    if (data == MAP_FAILED)
        throw EclStreamError::FromErrno(QStringLiteral("Cannot map \"%1\"").arg(AFile.FileName()), errno);
    FData = static_cast<char *>(data);
}

TclFileMapping::~TclFileMapping() {
    ::munmap(FData, static_cast<size_t>(FSize));
}
