/*
 * Locks a download's file through an open file description and replaces files whole. The lock
 * lives as long as the descriptor that Claim leaves in FHandle, while IsFileClaimed only asks the
 * kernel through a descriptor of its own. A replacement keeps a fixed order: write the temporary,
 * sync it if asked, rename it, then sync the folder if asked.
 */
#include "download/clFileClaim.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {

QString systemText(int AErrno) {
    return QString::fromStdString(std::generic_category().message(AErrno));
}

int openRetrying(const QByteArray &APath, int AFlags, mode_t AMode = 0) {
    int handle;
    do {
        handle = ::open(APath.constData(), AFlags, AMode);
    } while (handle < 0 && errno == EINTR);
    return handle;
}

// Start 0 with length 0 covers the whole file, however far it grows. The empty initialiser matters
// too: locks on open file descriptions require l_pid to be 0.
struct flock wholeFileLock(short AType) {
    struct flock lock {};
    lock.l_type = AType;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// A rename is recorded in the folder, so the folder itself is synced: "/a/b" gives "/a", "/b"
// gives "/" and "b" gives ".".
bool syncFolderOf(const QByteArray &APath) {
    const qsizetype slash = APath.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : APath.left(slash);
    const int handle = openRetrying(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return false;
    const bool synced = ::fsync(handle) == 0;
    ::close(handle);
    return synced;
}

} // namespace

TclClaimOutcome TclFileClaim::Claim(const QString &AFile) {
    // An earlier claim goes first, so a failed call leaves nothing held.
    Release();
    // A write lock needs write access; the data itself is written through the download's own stream.
    const int handle = openRetrying(QFile::encodeName(AFile), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0)
        return coFailed;
    struct flock lock = wholeFileLock(F_WRLCK);
    if (::fcntl(handle, F_OFD_SETLK, &lock) != 0) {
        // Read before the close, which may change errno.
        const bool held = errno == EAGAIN || errno == EACCES;
        ::close(handle);
        return held ? coHeldElsewhere : coFailed;
    }
    FHandle = handle;
    return coClaimed;
}

bool TclFileClaim::SyncData(QString &AError) const {
    // Without a claim nothing is synced and the answer is still true.
    if (FHandle < 0 || ::fdatasync(FHandle) == 0)
        return true;
    AError = systemText(errno);
    return false;
}

void TclFileClaim::Release() {
    // Closing the last descriptor of the open file description drops its lock.
    if (FHandle >= 0)
        ::close(FHandle);
    FHandle = -1;
}

bool IsFileClaimed(const QString &AFile) {
    const int handle = openRetrying(QFile::encodeName(AFile), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0)
        return false;
    // A write lock conflicts with read and write locks alike. F_OFD_GETLK takes no lock; it sets
    // l_type to F_UNLCK when nothing stands in the way.
    struct flock probe = wholeFileLock(F_WRLCK);
    const bool claimed = ::fcntl(handle, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(handle);
    return claimed;
}

QString ReplaceTemporary(const QString &APath) {
    return APath + QStringLiteral(".new");
}

bool ReplaceFileWhole(const QString &APath, const QByteArray &AContent, TclReplaceSync ASync,
                      QString &AError) {
    const QByteArray path = QFile::encodeName(APath);
    const QByteArray temporary = QFile::encodeName(ReplaceTemporary(APath));
    const int handle = openRetrying(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (handle < 0) {
        AError = systemText(errno);
        return false;
    }
    qsizetype written = 0;
    while (written < AContent.size()) {
        // A write may take only part: if 6 of 10 bytes go through, the next turn sends 4 from
        // offset 6.
        const ssize_t count = ::write(handle, AContent.constData() + written, AContent.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += count;
    }
    // The sync must precede the rename, or a power cut could leave the final name on content that
    // never reached the disk.
    const bool complete = written == AContent.size() && (ASync == rsNone || ::fdatasync(handle) == 0);
    const int writeError = errno;
    ::close(handle);
    if (!complete || ::rename(temporary.constData(), path.constData()) != 0) {
        AError = systemText(complete ? errno : writeError);
        (void)::unlink(temporary.constData());
        return false;
    }
    if (ASync == rsSyncedNewName && !syncFolderOf(path)) {
        AError = systemText(errno);
        return false;
    }
    return true;
}
