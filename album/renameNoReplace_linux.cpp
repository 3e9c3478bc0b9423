#include "renameNoReplace.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {

TRenameOutcome failure(int AErrno, QString &AError) {
    if (AErrno == EEXIST)
        return rnTargetExists;
    AError = QString::fromStdString(std::generic_category().message(AErrno));
    return rnFailed;
}

} // namespace

TRenameOutcome RenameNoReplace(const QString &AFrom, const QString &ATo, QString &AError) {
    const QByteArray from = QFile::encodeName(AFrom);
    const QByteArray to = QFile::encodeName(ATo);
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return rnRenamed;
    if (errno != EINVAL && errno != ENOSYS)
        return failure(errno, AError);
    // A file system without the flag: a hard link is made only where nothing is, then the old name goes.
    if (link(from.constData(), to.constData()) != 0)
        return failure(errno, AError);
    (void)unlink(from.constData());
    return rnRenamed;
}
