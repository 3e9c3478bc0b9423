// The download controller: the bound on running items and its waiting queue, the busy period, existing
// files, the folder, the option rules and their stored form, and handlers that act on other items.

#include "download/clMultiDownLoader.h"

#include "downloadFixture.h"

#include "inet/clInternetConnection.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

// A server whose files arrive slowly enough that a test sees items running side by side.
struct SlowServer {
    SlowServer() {
        server.setPacing(2048, 3000);
        for (int i = 0; i < 8; ++i)
            server.setFile(path(i), {patternContent(60000, i)});
    }
    static std::string path(int AIndex) { return "/track" + std::to_string(AIndex) + ".mp3"; }
    std::string url(int AIndex) const { return const_cast<RangeFileServer &>(server).url(path(AIndex)); }
    RangeFileServer server;
};

std::vector<TclDownLoadItem *> addTracks(Downloads &ADownloads, const SlowServer &AServer, int ACount) {
    std::vector<TclDownLoadItem *> items;
    for (int i = 0; i < ACount; ++i)
        items.push_back(ADownloads.add(AServer.url(i), QStringLiteral("track%1.mp3").arg(i)));
    return items;
}

int indexOf(const std::vector<TclDownLoadItem *> &AItems, const TclInternetItem *AItem) {
    return static_cast<int>(std::find(AItems.begin(), AItems.end(), AItem) - AItems.begin());
}

} // namespace

TEST(MultiDownLoaderQueue, FiveRunAtOnceAndTheWaitingStartInOrderBeforeTheFinishedOneCompletes) {
    SlowServer slow;
    Downloads downloads;
    const std::vector<TclDownLoadItem *> items = addTracks(downloads, slow, 7);
    // Which items still wait when each of the first two completion events comes: a finished item starts
    // the next waiting one, in order, before its own completion event.
    std::vector<std::vector<bool>> waitingAtCompletion;
    const TclItemEvent record = downloads.loader.OnProcessCompleted;
    downloads.loader.OnProcessCompleted = [&](TclMultiInternetControl *ASender, TclInternetItem *AItem) {
        if (waitingAtCompletion.size() < 2)
            waitingAtCompletion.push_back(
                {downloads.loader.IsWaiting(items[5]), downloads.loader.IsWaiting(items[6])});
        record(ASender, AItem);
    };
    for (TclDownLoadItem *item : items)
        item->Start();
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(items[i]->IsBusy()) << i;
    EXPECT_TRUE(downloads.loader.IsWaiting(items[5]));
    EXPECT_TRUE(downloads.loader.IsWaiting(items[6]));
    ASSERT_TRUE(downloads.waitUntilIdle());

    EXPECT_EQ(waitingAtCompletion, (std::vector<std::vector<bool>>{{false, true}, {false, false}}));
    EXPECT_EQ(downloads.busyChanges, (std::vector<bool>{true, false})) << "one busy period";
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(fileSha256(items[i]->LocalFile()), sha256(patternContent(60000, i))) << i;
}

TEST(MultiDownLoaderQueue, NoBoundAdmitsEveryItemAndASynchronousStartIsAdmittedOverTheBound) {
    SlowServer slow;
    Downloads downloads;
    downloads.loader.SetMaxStartedItems(0);
    const std::vector<TclDownLoadItem *> unbounded = addTracks(downloads, slow, 7);
    for (TclDownLoadItem *item : unbounded)
        item->Start();
    for (TclDownLoadItem *item : unbounded)
        EXPECT_TRUE(item->IsBusy());
    ASSERT_TRUE(downloads.waitUntilIdle());

    downloads.loader.SetMaxStartedItems(1);
    TclDownLoadItem *running = unbounded[0];
    TclDownLoadItem *synchronous = unbounded[1];
    running->Start();
    synchronous->Start(false);
    EXPECT_EQ(synchronous->ResourceState().LastStatus(), psSuccess);
    ASSERT_TRUE(downloads.waitUntilIdle());
}

TEST(MultiDownLoaderQueue, StoppedAndDeletedWaitingItemsLeaveTheQueueAndTheOthersKeepTheirOrder) {
    SlowServer slow;
    Downloads downloads;
    downloads.loader.SetMaxStartedItems(1);
    std::vector<TclDownLoadItem *> items = addTracks(downloads, slow, 5);
    bool deletedWasWaiting = true;
    downloads.loader.OnItemDeleted = [&](TclMultiInternetControl *ASender, TclInternetItem *AItem) {
        deletedWasWaiting = static_cast<TclMultiDownLoader *>(ASender)->IsWaiting(AItem);
    };
    std::vector<int> startOrder;
    downloads.loader.OnStatusChanged = [&](TclMultiInternetControl *, TclInternetItem *AItem,
                                           TclProcessStatus AStatus) {
        if (AStatus == psProcess)
            startOrder.push_back(indexOf(items, AItem));
    };
    for (TclDownLoadItem *item : items)
        item->Start();
    // A repeated request of a waiting item keeps its place.
    items[3]->Start();
    downloads.loader.Stop(items[2]);
    EXPECT_FALSE(downloads.loader.IsWaiting(items[2]));
    downloads.loader.DownLoadList().Delete(items[1]);
    EXPECT_FALSE(deletedWasWaiting);
    ASSERT_TRUE(downloads.waitUntilIdle());

    EXPECT_EQ(startOrder, (std::vector<int>{0, 3, 4}));
    EXPECT_EQ(downloads.completions(items[2]), 0);
    EXPECT_EQ(downloads.loader.DownLoadList().Count(), 4);
}

TEST(MultiDownLoaderQueue, StartingABusyItemIsRefusedAndLeavesTheRunAlone) {
    SlowServer slow;
    Downloads downloads;
    TclDownLoadItem *item = addTracks(downloads, slow, 1).front();
    item->Start();
    try {
        item->Start();
        ADD_FAILURE() << "no exception";
    } catch (const EclInternetError &error) {
        EXPECT_STREQ(error.what(), "Operation is in progress");
        EXPECT_EQ(error.ErrorCode(), -1);
    }
    ASSERT_TRUE(downloads.waitUntilIdle());
    EXPECT_EQ(fileSha256(item->LocalFile()), sha256(patternContent(60000, 0)));
}

struct ExistingFileCase {
    const char *name;
    TclFileExistsAction action;
    bool written;          // the track's bytes end up in a file
    bool renamed;          // in the new name rather than the existing file
    bool otherItemStopped; // a second, running item was stopped
};

class MultiDownLoaderExistingFile : public ::testing::TestWithParam<ExistingFileCase> {};

TEST_P(MultiDownLoaderExistingFile, TheHandlersAnswerDecides) {
    SlowServer slow;
    Downloads downloads;
    const std::vector<TclDownLoadItem *> items = addTracks(downloads, slow, 2);
    TclDownLoadItem *existing = items[0];
    TclDownLoadItem *other = items[1];
    const QString original = existing->LocalFile();
    const QString newName = downloads.folder.filePath(QStringLiteral("renamed.mp3"));
    QFile file(original);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("already here");
    file.close();
    QString asked;
    downloads.loader.OnFileExists = [&](TclMultiDownLoader *, const QString &AFileName, QString &ANewName,
                                        TclFileExistsAction &AAction) {
        asked = AFileName;
        ANewName = newName;
        AAction = GetParam().action;
    };
    // The other item is long and already fetching data when the existing file is found.
    slow.server.setFile(SlowServer::path(1), {patternContent(2000000, 1)});
    other->Start();
    ASSERT_TRUE(DispatchingWait([other] { return other->ResourceState().BytesProceed() > 0; }, generousWait));
    existing->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    EXPECT_EQ(asked, original);
    const QByteArray expected = sha256(patternContent(60000, 0));
    const QString target = GetParam().renamed ? newName : original;
    EXPECT_EQ(fileSha256(target) == expected, GetParam().written);
    if (!GetParam().written || GetParam().renamed) {
        EXPECT_EQ(fileSha256(original), sha256("already here"));
    }
    EXPECT_EQ(other->ResourceState().LastStatus() == psTerminated, GetParam().otherItemStopped);
}

INSTANTIATE_TEST_SUITE_P(Actions, MultiDownLoaderExistingFile,
                         ::testing::Values(ExistingFileCase{"Replace", faReplace, true, false, false},
                                           ExistingFileCase{"Rename", faRename, true, true, false},
                                           ExistingFileCase{"Skip", faSkip, false, false, false},
                                           ExistingFileCase{"Stop", faStop, false, false, true}),
                         [](const ::testing::TestParamInfo<ExistingFileCase> &AInfo) {
                             return std::string(AInfo.param.name);
                         });

TEST(MultiDownLoaderFolder, TheFolderIsPutBeforeTheFileNameOfEveryItem) {
    TclMultiDownLoader loader;
    TclDownLoadItem *item = loader.DownLoadList().Add();
    EXPECT_TRUE(item->LocalFile().isEmpty());
    item->SetLocalFile(QStringLiteral("/y/a.mp3"));
    loader.SetLocalFolder(QStringLiteral("/x"));
    EXPECT_EQ(item->LocalFile(), QStringLiteral("/x/a.mp3"));
    loader.SetLocalFolder(QString());
    EXPECT_EQ(item->LocalFile(), QStringLiteral("a.mp3"));

    loader.SetLocalFolder(QStringLiteral("/music/"));
    TclDownLoadItem *fromUrl = loader.DownLoadList().Add();
    fromUrl->SetURL(QStringLiteral("http://host/album/%E9%9F%B3.mp3"));
    EXPECT_EQ(fromUrl->LocalFile(), QStringLiteral("/music/%E9%9F%B3.mp3"));
    fromUrl->SetURL(QStringLiteral("http://host/album/.."));
    EXPECT_FALSE(QFileInfo(fromUrl->LocalFile()).fileName().startsWith(QStringLiteral("..")));
    fromUrl->SetURL(QStringLiteral("http://host/get?id=1"));
    EXPECT_TRUE(fromUrl->LocalFile().isEmpty());
}

TEST(MultiDownLoaderOptions, SettersIgnoreValuesOutsideTheirRule) {
    TclMultiDownLoader loader;
    loader.SetTimeOut(0);
    loader.SetTryCount(-1);
    loader.SetBatchSize(0);
    loader.SetReconnectAfter(0);
    loader.SetMinResourceSize(-1);
    loader.SetMaxResourceSize(-5);
    loader.SetMaxStartedItems(-1);
    loader.SetPreviewCharCount(-1);
    loader.SetDefaultChar(QLatin1Char('\t'));
    EXPECT_EQ(loader.TimeOut(), 5000);
    EXPECT_EQ(loader.TryCount(), 5);
    EXPECT_EQ(loader.BatchSize(), 8192);
    EXPECT_EQ(loader.ReconnectAfter(), 5000);
    EXPECT_EQ(loader.MinResourceSize(), 0);
    EXPECT_EQ(loader.MaxResourceSize(), 0);
    EXPECT_EQ(loader.MaxStartedItems(), 5);
    EXPECT_EQ(loader.PreviewCharCount(), 256);
    EXPECT_EQ(loader.DefaultChar().unicode(), 128);

    TclDownLoadItem *item = loader.DownLoadList().Add();
    EXPECT_EQ(item->ThreadCount(), 5);
    item->SetThreadCount(0);
    item->SetThreadCount(11);
    EXPECT_EQ(item->ThreadCount(), 5);
    item->SetThreadCount(10);
    EXPECT_EQ(item->ThreadCount(), 10);
    item->SetURL(QStringLiteral("http://user:secret@host/a.mp3"));
    EXPECT_EQ(item->UserName(), QStringLiteral("user"));
    EXPECT_EQ(item->Password(), QStringLiteral("secret"));
    item->SetURL(QStringLiteral("http://host/b.mp3"));
    EXPECT_TRUE(item->UserName().isEmpty());
    EXPECT_TRUE(item->Password().isEmpty());
}

TEST(MultiDownLoaderOptions, TheStoredOptionsComeBackAsTheyWere) {
    QTemporaryDir settingsFolder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
    TclMultiDownLoader written;
    written.SetTryCount(7);
    written.SetBatchSize(65536);
    written.SetTimeOut(12000);
    written.SetReconnectAfter(250);
    written.SetMinResourceSize(10);
    written.SetMaxResourceSize(5000000000);
    TclHttpProxySettings proxy;
    proxy.SetServer(QStringLiteral("proxy.local"));
    proxy.SetPort(3128);
    proxy.SetUserName(QStringLiteral("u"));
    proxy.SetAuthorizationType(atBasic);
    written.SetHttpProxySettings(proxy);
    written.SetProxyBypass({QStringLiteral("<local>"), QStringLiteral("*.lan")});
    written.SetInternetAgent(QStringLiteral("agent/1"));
    written.SetDefaultChar(QLatin1Char('?'));
    written.SetPassiveFTPMode(true);
    written.SetDoNotGetResourceInfo(true);
    written.SetMaxStartedItems(9);
    written.SetLocalFolder(QStringLiteral("/downloads/"));
    written.SetPreviewCharCount(0);
    written.SetCorrectResourceTime(false);
    written.WriteRegistry(QStringLiteral("Software/Vortlane/Test"));

    TclMultiDownLoader read;
    read.ReadRegistry(QStringLiteral("Software/Vortlane/Test"));
    EXPECT_EQ(read.TryCount(), 7);
    EXPECT_EQ(read.BatchSize(), 65536);
    EXPECT_EQ(read.TimeOut(), 12000);
    EXPECT_EQ(read.ReconnectAfter(), 250);
    EXPECT_EQ(read.MinResourceSize(), 10);
    EXPECT_EQ(read.MaxResourceSize(), 5000000000);
    EXPECT_TRUE(read.HttpProxySettings() == proxy);
    EXPECT_EQ(read.ProxyBypass(), written.ProxyBypass());
    EXPECT_EQ(read.InternetAgent(), QStringLiteral("agent/1"));
    EXPECT_EQ(read.DefaultChar(), QLatin1Char('?'));
    EXPECT_TRUE(read.PassiveFTPMode());
    EXPECT_TRUE(read.DoNotGetResourceInfo());
    EXPECT_EQ(read.MaxStartedItems(), 9);
    EXPECT_EQ(read.LocalFolder(), QStringLiteral("/downloads/"));
    EXPECT_EQ(read.PreviewCharCount(), 0);
    EXPECT_FALSE(read.CorrectResourceTime());

    TclMultiDownLoader untouched;
    untouched.ReadRegistry(QStringLiteral("Software/Vortlane/Missing"));
    EXPECT_EQ(untouched.TryCount(), 5);
}

TEST(MultiDownLoaderHandlers, AHandlerThatDeletesOrStartsAnotherItemSynchronouslyDoesNotHang) {
    SlowServer slow;
    // The deleted item is long: it still runs when the other item's data arrives.
    slow.server.setFile(SlowServer::path(1), {patternContent(2000000, 1)});
    Downloads downloads;
    downloads.loader.SetMaxStartedItems(0);
    const std::vector<TclDownLoadItem *> items = addTracks(downloads, slow, 3);
    TclDownLoadItem *deleter = items[0];
    TclDownLoadItem *deleted = items[1];
    TclDownLoadItem *startedInside = items[2];
    bool deletedOnce = false;
    bool startedOnce = false;
    downloads.loader.OnDataItemProceed = [&](TclMultiInternetControl *, TclInternetItem *AItem,
                                             TclResourceInfo *, TclResourceStateItem *, const char *,
                                             qint32) {
        // Inside one item's data event: free a running sibling (stop and wait for its threads), then run a
        // third item to its end.
        if (AItem != deleter || deletedOnce || !deleted->IsBusy())
            return;
        deletedOnce = true;
        downloads.loader.DownLoadList().Delete(deleted);
        if (!startedOnce) {
            startedOnce = true;
            startedInside->Start(false);
        }
    };
    deleted->Start();
    deleter->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    EXPECT_TRUE(deletedOnce);
    EXPECT_EQ(downloads.loader.DownLoadList().IndexOf(deleted), -1);
    EXPECT_EQ(fileSha256(startedInside->LocalFile()), sha256(patternContent(60000, 2)));
    EXPECT_EQ(fileSha256(deleter->LocalFile()), sha256(patternContent(60000, 0)));
}

TEST(MultiDownLoaderHandlers, FreeingTheItemInsideItsCompletionIsSafe) {
    SlowServer slow;
    Downloads downloads;
    const std::vector<TclDownLoadItem *> items = addTracks(downloads, slow, 3);
    downloads.loader.OnProcessCompleted = [&](TclMultiInternetControl *ASender, TclInternetItem *AItem) {
        static_cast<TclMultiDownLoader *>(ASender)->DownLoadList().Delete(
            static_cast<TclMultiDownLoader *>(ASender)->DownLoadList().IndexOf(AItem));
    };
    for (TclDownLoadItem *item : items)
        item->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());
    EXPECT_EQ(downloads.loader.DownLoadList().Count(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fileSha256(downloads.folder.filePath(QStringLiteral("track%1.mp3").arg(i))),
                  sha256(patternContent(60000, i)));
}

TEST(MultiDownLoaderSharedConnection, FiveItemsOnTheControllersConnectionAgainstTwoServers) {
    SlowServer first;
    SlowServer second;
    Downloads downloads;
    TclInternetConnection connection;
    downloads.loader.SetConnection(&connection);
    std::vector<TclDownLoadItem *> items;
    for (int i = 0; i < 5; ++i)
        items.push_back(
            downloads.add(i % 2 ? second.url(i) : first.url(i), QStringLiteral("shared%1.mp3").arg(i)));
    for (TclDownLoadItem *item : items)
        item->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(items[i]->ResourceState().LastStatus(), psSuccess) << i;
        EXPECT_EQ(items[i]->ResourceState().Count(), 1) << "one part on a shared connection";
        EXPECT_EQ(fileSha256(items[i]->LocalFile()), sha256(patternContent(60000, i))) << i;
    }
}

TEST(MultiDownLoaderSharedConnection, TheControllerForgetsAConnectionThatIsFreed) {
    TclMultiDownLoader loader;
    auto connection = std::make_unique<TclInternetConnection>();
    loader.SetConnection(connection.get());
    EXPECT_EQ(loader.Connection(), connection.get());
    connection.reset();
    EXPECT_EQ(loader.Connection(), nullptr);
}
