// The window's files: names that never collide, a finish that cannot rename, and the files a close leaves.

#include "app/gatedFileServer.h"
#include "app/modalAnswerer.h"
#include "app/qtPrinters.h"
#include "app/vtln.h"
#include "app/waitFor.h"
#include "support/gzipTestData.h"

#include "download/clResourceState.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Runs the form against a local server whose answers can be held back, and judges it by what ends
// up in a temporary folder. A test puts rows into lv2, starts them with N2Click, follows lv1 and
// clMdloader1 until the downloads are over, then compares names and bytes on disk with what was
// served. Where timing matters, the hold is set before the click and lifted by open() once the
// test has checked the list or filled the folder.
const QString failed = QStringLiteral("×");
constexpr int longWaitMs = 120000;

// A path that cannot be opened gives an empty array, which cannot match the served files of 20000
// bytes.
QByteArray fileBytes(const QString &APath) {
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Members are destroyed in reverse order: the form goes before the answerer and the server it
// uses, and the folder last.
class WindowFileNamesTest : public ::testing::Test {
protected:
    WindowFileNamesTest() {
        form.DownloadFolder = folder.path() + u'/';
        // Far above longWaitMs, so that an answer held by a test does not end as a timeout.
        form.clMdloader1.SetTimeOut(600000);
    }
    ~WindowFileNamesTest() override {
        // Held answers are let go first, then the loader is stopped and waited for, because the
        // form is destroyed right after this body.
        files.open();
        form.clMdloader1.Stop();
        waitFor([&] { return !form.clMdloader1.IsBusy(); }, longWaitMs);
    }

    // A track row whose play URL is file ANumber of the server.
    void addTrack(const QString &ATitle, int ANumber, size_t ASize = 20000) {
        // The number comes from the table's length and later leads the file name: the first row
        // with title 曲 ends as "1 曲.bin".
        const int row = form.lv2->rowCount();
        form.lv2->insertRow(row);
        form.lv2->setItem(row, 0, new QTableWidgetItem(QString::number(row + 1)));
        form.lv2->setItem(row, 1, new QTableWidgetItem(ATitle));
        form.lv2->setItem(row, 2,
                          new QTableWidgetItem(QString::fromStdString(files.addFile(ANumber, ASize))));
    }
    // QDir::System is needed to list dangling links too; without it Qt leaves them out.
    QStringList folderEntries() const {
        return QDir(folder.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    }
    // A failed download keeps its row in lv1, so a failure shows here as false after the full
    // wait.
    bool waitAllGone() {
        return waitFor([&] { return form.lv1->rowCount() == 0 && !form.clMdloader1.IsBusy(); }, longWaitMs);
    }

    QTemporaryDir folder;
    GatedFileServer files;
    ModalAnswerer answerer{smbYes};
    TForm1 form;
};

TEST_F(WindowFileNamesTest, titlesThatCleanToOneNameGetNumberedNamesAndEveryFileItsOwnBytes) {
    struct Case {
        const char *what;
        QStringList titles;
    };
    // 200 characters of three UTF-8 bytes each make 600 bytes, beyond the 255 that common file
    // systems allow for a name. The titles differ only in character 201, which shortening cuts
    // off.
    const QString longTitle = QString(200, QChar(u'长'));
    const Case cases[] = {
        {"forbidden characters", {"同名/曲", "同名:曲", "同名*曲"}},
        {"nothing left", {"///", "***"}},
        {"equal shortened forms", {longTitle + "甲", longTitle + "乙"}},
    };
    // Counts on across the cases, so that no two tracks of the test share a server file.
    int fileNumber = 0;
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        for (const QString &entry : folderEntries())
            QFile::remove(folder.filePath(entry));
        // Emptying the table makes addTrack number from 1 again.
        form.lv2->setRowCount(0);
        form.mlsknchckbx1->setChecked(false);
        QList<int> numbers;
        for (const QString &title : testCase.titles) {
            numbers << ++fileNumber;
            addTrack(title, fileNumber);
        }
        form.N2Click();
        ASSERT_TRUE(waitAllGone());
        const QStringList entries = folderEntries();
        ASSERT_EQ(entries.size(), testCase.titles.size()) << qPrintable(entries.join(" | "));
        // Each server file lies in exactly one of the files.
        for (const int number : numbers) {
            // With as many files as titles, one holder per number means a one-to-one match. Had
            // one download overwritten another, a number would have 0 holders.
            int holders = 0;
            for (const QString &entry : entries)
                holders += fileBytes(folder.filePath(entry)) == files.bytes(number) ? 1 : 0;
            EXPECT_EQ(holders, 1) << "file " << number;
        }
    }
}

TEST_F(WindowFileNamesTest, aTrackQueuedAgainWhileItsFirstCopyRunsGetsANameOfItsOwn) {
    addTrack("曲", 1);
    // Held before the first click, so that the first copy is still unfinished when the second is
    // queued.
    files.holdAt(0);
    form.N2Click();
    form.N2Click();
    ASSERT_EQ(form.lv1->rowCount(), 2);
    // The names must differ already while both are in the list, not only after the finish.
    EXPECT_NE(form.clMdloader1.DownLoadList().Items(0)->LocalFile(),
              form.clMdloader1.DownLoadList().Items(1)->LocalFile());
    files.open();
    ASSERT_TRUE(waitAllGone());
    EXPECT_EQ(folderEntries(), (QStringList{"1 曲.bin", "1 曲（1）.bin"}));
    for (const QString &entry : folderEntries())
        EXPECT_EQ(fileBytes(folder.filePath(entry)), files.bytes(1)) << qPrintable(entry);
}

TEST_F(WindowFileNamesTest, whatAppearsAtTheFinishedNameIsNeverReplaced) {
    addTrack("曲", 1);
    // Stops the answer after part of the 20000 bytes, so the .vdl file exists while the finished
    // name is still free.
    files.holdAt(1000);
    form.N2Click();
    const QString finished = folder.filePath("1 曲.bin");
    ASSERT_TRUE(waitFor([&] { return QFile::exists(finished + ".vdl"); }, longWaitMs));
    // A folder and a dangling link at the names the download would take next.
    ASSERT_TRUE(QDir(folder.path()).mkdir("1 曲.bin"));
    // QFile::exists follows links and reports false for this one, so a check by that call alone
    // would take the name as free.
    ASSERT_TRUE(QFile::link(folder.filePath("nowhere"), folder.filePath("1 曲（1）.bin")));
    files.open();
    ASSERT_TRUE(waitAllGone());
    EXPECT_TRUE(QFileInfo(finished).isDir());
    EXPECT_TRUE(QFileInfo(folder.filePath("1 曲（1）.bin")).isSymLink());
    // Had the download written through the link, its target would now exist.
    EXPECT_FALSE(QFile::exists(folder.filePath("nowhere")));
    EXPECT_EQ(fileBytes(folder.filePath("1 曲（2）.bin")), files.bytes(1));
}

TEST_F(WindowFileNamesTest, aFinishThatCannotRenameLeavesTheRowFailedWithTheSystemsReason) {
    addTrack("曲", 1);
    // The temporary file goes away between the end of the download and its rename.
    const auto completed = form.clMdloader1.OnProcessCompleted;
    // Wraps the handler already installed. Removal has to come before the call to it, since the
    // rename follows from there.
    form.clMdloader1.OnProcessCompleted = [&](TclMultiInternetControl *ASender, TclInternetItem *AItem) {
        if (AItem->ResourceState().LastStatus() == psSuccess)
            QFile::remove(AItem->LocalFile());
        completed(ASender, AItem);
    };
    form.N2Click();
    ASSERT_TRUE(waitFor([&] { return !form.clMdloader1.IsBusy(); }, longWaitMs));
    ASSERT_EQ(form.lv1->rowCount(), 1);
    EXPECT_EQ(form.lv1->item(0, 0)->text(), failed);
    EXPECT_EQ(form.lv1->item(0, 0)->toolTip(), "No such file or directory");
    EXPECT_TRUE(folderEntries().isEmpty()) << qPrintable(folderEntries().join(" | "));
}

// A gzip answer held after its first bytes, so that its download stays unfinished with a compressed copy.
class HeldGzipServer {
public:
    // The route is registered in the body, once FBody and FReleased exist, and the server starts
    // last.
    explicit HeldGzipServer(const QByteArray &AData) : FBody(gzipMember(AData).toStdString()) {
        server.server().Get("/gz.bin", [this](const httplib::Request &, httplib::Response &AResponse) {
            AResponse.set_header("Content-Encoding", "gzip");
            AResponse.set_content_provider(FBody.size(), "application/octet-stream",
                                           [this](size_t AOffset, size_t, httplib::DataSink &ASink) {
                                               // Compressing 200000 equal bytes still leaves more
                                               // than 100, so this first piece is never the whole
                                               // body.
                                               if (AOffset == 0)
                                                   return ASink.write(FBody.data(), 100);
                                               // Later calls come with offset 100 and wait here
                                               // until the destructor releases them or the client
                                               // is gone.
                                               while (!FReleased && ASink.is_writable())
                                                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                               // Ends the answer short of its declared length.
                                               return false;
                                           });
        });
        server.start();
    }
    ~HeldGzipServer() {
        // Set before the stop, so that a waiting provider leaves its loop within about 20 ms.
        FReleased = true;
        server.stop();
    }

    // Declared first and so destroyed last, after the members its provider reads; the destructor
    // therefore stops it explicitly.
    LocalHttpServer server;

private:
    const std::string FBody;
    std::atomic_bool FReleased{false};
};

TEST_F(WindowFileNamesTest, closingWithYesRemovesTheTemporaryFileAndTheCompressedCopy) {
    HeldGzipServer gzip(QByteArray(200000, 'a'));
    const int row = form.lv2->rowCount();
    form.lv2->insertRow(row);
    form.lv2->setItem(row, 0, new QTableWidgetItem("1"));
    form.lv2->setItem(row, 1, new QTableWidgetItem("压缩"));
    form.lv2->setItem(row, 2, new QTableWidgetItem(QString::fromStdString(gzip.server.url("/gz.bin"))));
    form.N2Click();
    const QString temporary = folder.filePath("1 压缩.bin.vdl");
    // The compressed copy carries the temporary name plus "~"; closing earlier would not test its
    // removal.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(temporary + "~"); }, longWaitMs))
        << qPrintable(folderEntries().join(" | "));
    form.show();
    EXPECT_TRUE(form.close());
    // Checked without a wait: close() itself must have ended the download.
    EXPECT_FALSE(form.clMdloader1.IsBusy());
    EXPECT_TRUE(folderEntries().isEmpty()) << qPrintable(folderEntries().join(" | "));
}

} // namespace
