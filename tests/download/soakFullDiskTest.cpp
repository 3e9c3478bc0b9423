// Downloads into a file system too small for any of them: every one fails with the system's own text for
// a full disk, and none is reported complete. The file system is a small tmpfs the test mounts, so the
// test needs the right to mount (root, or a namespace that grants it) and skips without it.

#include "download/clMultiDownLoader.h"

#include "soakFixture.h"
#include "support/chaosServer.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr qint64 diskBytes = 2 * 1024 * 1024;

// A tmpfs of diskBytes on a temporary folder, for the life of the object.
class SmallFileSystem {
public:
    SmallFileSystem() {
        const std::string options = "size=" + std::to_string(diskBytes) + ",mode=0700";
        if (!FFolder.isValid())
            FError = "cannot create a temporary folder";
        else if (::mount("tmpfs", FFolder.path().toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                         options.c_str()) != 0)
            FError = std::string("cannot mount a tmpfs of a few MiB here (") + std::strerror(errno) +
                     "): run as root, or where mounting is allowed";
        else
            FMounted = true;
    }
    ~SmallFileSystem() {
        if (FMounted)
            (void)::umount2(FFolder.path().toLocal8Bit().constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool mounted() const { return FMounted; }
    const std::string &error() const { return FError; }
    QString path() const { return FFolder.path(); }

private:
    QTemporaryDir FFolder;
    bool FMounted = false;
    std::string FError;
};

} // namespace

TEST(SoakFullDisk, DownloadsLargerThanTheDiskFailWithTheSystemsTextAndNoneIsReportedComplete) {
    SmallFileSystem disk;
    if (!disk.mounted())
        GTEST_SKIP() << disk.error();
    ChaosServer server(ChaosServer::Options{});
    const int itemCount = fullSoak() ? 20 : 4;
    Downloads downloads;
    downloads.loader.SetMaxStartedItems(itemCount);
    std::vector<TclDownLoadItem *> items;
    for (int i = 0; i < itemCount; ++i) {
        const std::string path = "/disk/track" + std::to_string(i) + ".mp3";
        server.addResource(path, patternContent(diskBytes + diskBytes / 2, i + 1));
        TclDownLoadItem *item = downloads.add(server.url(path), QStringLiteral("track%1.mp3").arg(i));
        item->SetLocalFile(disk.path() + QStringLiteral("/track%1.mp3").arg(i));
        items.push_back(item);
    }
    for (TclDownLoadItem *item : items)
        item->Start();
    ASSERT_TRUE(DispatchingWait([&] { return !downloads.loader.IsBusy(); }, soakBoundMilliseconds()))
        << unfinishedItems(downloads.loader);

    const QString fullDisk = QString::fromLocal8Bit(std::strerror(ENOSPC));
    for (int i = 0; i < itemCount; ++i) {
        const TclDownLoadItem *item = items[static_cast<size_t>(i)];
        EXPECT_EQ(static_cast<int>(item->ResourceState().LastStatus()), static_cast<int>(psFailed)) << i;
        QStringList texts;
        for (int error = 0; error < item->Errors().Count(); ++error)
            texts << item->Errors().Items(error).Text;
        EXPECT_TRUE(texts.join(QLatin1Char('\n')).contains(fullDisk))
            << i << ": " << texts.join(QStringLiteral(" | ")).toStdString();
    }
    soakReport("errors", downloads.errors.empty() ? std::string() : downloads.errors.front().toStdString());
}
