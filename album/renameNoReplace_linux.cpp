#include "renameNoReplace.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

TRenameOutcome failure(int AErrno, QString &AError) {
    if (AErrno == EEXIST)
        return rnTargetExists;
    AError = QString::fromStdString(std::generic_category().message(AErrno));
    return rnFailed;
}

// What link answers on a file system that has no hard links (vfat, shared folders of virtual machines).
bool withoutHardLinks(int AErrno) {
    return AErrno == EPERM || AErrno == EOPNOTSUPP || AErrno == ENOSYS;
}

// Without the no-replace rename and without hard links: the target name is made ours first, as a new empty
// file that only a free name (never a link) can become, and the rename then replaces nothing but that.
TRenameOutcome renameOverPlaceholder(const char *AFrom, const char *ATo, QString &AError) {
    const int placeholder = open(ATo, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (placeholder < 0)
        return failure(errno, AError);
    struct stat made {};
    const bool known = fstat(placeholder, &made) == 0;
    (void)close(placeholder);
    // Another program may have removed the placeholder and put its own file there meanwhile.
    struct stat now {};
    if (!known || lstat(ATo, &now) != 0 || now.st_dev != made.st_dev || now.st_ino != made.st_ino)
        return rnTargetExists;
    if (rename(AFrom, ATo) == 0)
        return rnRenamed;
    const int renameError = errno;
    (void)unlink(ATo);
    return failure(renameError, AError);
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
    if (link(from.constData(), to.constData()) == 0) {
        (void)unlink(from.constData());
        return rnRenamed;
    }
    if (!withoutHardLinks(errno))
        return failure(errno, AError);
    return renameOverPlaceholder(from.constData(), to.constData(), AError);
}
