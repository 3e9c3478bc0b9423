// An item's delete of its remote resource: it runs synchronously, returns on success, raises the failure
// of the last try, and reports nothing through the item's run events.

#include "download/clMultiDownLoader.h"

#include "support/deleteTestServer.h"
#include "support/stallingFtpServer.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// A downloader that counts the item events a delete must not raise.
struct DeletingLoader {
    DeletingLoader() {
        loader.SetReconnectAfter(50);
        // Only a server that stops answering reaches it, also on a loaded machine.
        loader.SetTimeOut(30000);
        loader.OnStatusChanged = [this](TclMultiInternetControl *, TclInternetItem *, TclProcessStatus) {
            ++runEvents;
        };
        loader.OnGetResourceInfo = [this](TclMultiInternetControl *, TclInternetItem *, TclResourceInfo *) {
            ++runEvents;
        };
        loader.OnDataItemProceed = [this](TclMultiInternetControl *, TclInternetItem *, TclResourceInfo *,
                                          TclResourceStateItem *, const char *, qint32) { ++runEvents; };
        loader.OnProcessCompleted = [this](TclMultiInternetControl *, TclInternetItem *) { ++runEvents; };
        loader.OnIsBusyChanged = [this](TclCustomInternetControl *) { ++runEvents; };
        loader.OnUrlParsing = [this](TclMultiInternetControl *, TclInternetItem *, TclUrlParser &) {
            ++urlParsings;
        };
    }
    TclDownLoadItem *add(const QString &AUrl) {
        TclDownLoadItem *item = loader.DownLoadList().Add();
        item->SetURL(AUrl);
        return item;
    }
    // The failure DeleteRemoteFile raised, none when it returned normally.
    std::optional<EclInternetError> deleteRemote(TclDownLoadItem *AItem) {
        try {
            AItem->DeleteRemoteFile();
        } catch (const EclInternetError &error) {
            return error;
        }
        return std::nullopt;
    }

    TclMultiDownLoader loader;
    int runEvents = 0;
    int urlParsings = 0;
};

} // namespace

TEST(DeleteRemoteFile, NoContentReturnsNormallyAfterOneRequest) {
    DeleteServer server(204);
    DeletingLoader deleting;
    TclDownLoadItem *item = deleting.add(server.url("/track.mp3"));

    EXPECT_FALSE(deleting.deleteRemote(item).has_value());
    EXPECT_EQ(server.requests(), std::vector<std::string>{"DELETE /track.mp3"});
    EXPECT_EQ(deleting.runEvents, 0);
    EXPECT_EQ(deleting.urlParsings, 1);
    EXPECT_FALSE(item->IsBusy());
    EXPECT_EQ(item->Errors().Count(), 0);
}

TEST(DeleteRemoteFile, NotFoundWithFiveTriesRaisesItsCodeAfterFiveRequests) {
    DeleteServer server(404);
    DeletingLoader deleting;
    deleting.loader.SetTryCount(5);
    TclDownLoadItem *item = deleting.add(server.url("/missing.mp3"));

    const std::optional<EclInternetError> failure = deleting.deleteRemote(item);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->ErrorCode(), 404);
    EXPECT_STREQ(failure->what(), "HTTP resource access error occured, code = 404");
    EXPECT_EQ(server.requests(), std::vector<std::string>(5, "DELETE /missing.mp3"));
    EXPECT_EQ(deleting.runEvents, 0);
    EXPECT_EQ(item->Errors().Count(), 0);
}

TEST(DeleteRemoteFile, AStalledFtpServerEndsWithTheTimeOutInsteadOfHoldingTheCaller) {
    StallingFtpServer server({"DELE"});
    ASSERT_NE(server.port(), 0);
    DeletingLoader deleting;
    deleting.loader.SetTryCount(2);
    deleting.loader.SetTimeOut(2000);
    deleting.loader.SetPassiveFTPMode(true);
    TclDownLoadItem *item =
        deleting.add(QStringLiteral("ftp://user:secret@127.0.0.1:%1/file").arg(server.port()));

    const std::optional<EclInternetError> failure = deleting.deleteRemote(item);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->ErrorCode(), 258);
    EXPECT_FALSE(server.stalledCommands().empty());
}
