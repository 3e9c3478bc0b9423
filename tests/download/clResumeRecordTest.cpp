// The resume record and the claim on a download's file: what a record must hold to be continued, what does
// not read as one, and the lock that tells a live download from a leftover.

#include "download/clResumeRecord.h"
#include "download/clFileClaim.h"

#include "app/qtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds records and files in memory or in a temporary folder and checks how they are judged.
// Records go through CanContinue and a round trip of ToBytes and FromBytes, then damaged bytes are
// offered to FromBytes. The claim tests set two claim objects of one process against each other,
// so the order of claim, release and claim matters. Parts are given here as start, length and
// bytes done.
TclResumeRecord recordOf(qint64 ASize, std::vector<TclRecordPart> AParts) {
    TclResumeRecord record;
    record.resource = "http://127.0.0.1:1/a.wav";
    record.size = ASize;
    record.version = "\"v1\"";
    record.validator = "\"v1\"";
    record.parts = std::move(AParts);
    return record;
}

TEST(ResumeRecordTest, aRecordIsContinuedOnlyWhenItsPartsCoverTheWholeSizeAndAValidatorCanCheckIt) {
    struct Case {
        const char *what;
        TclResumeRecord record;
        bool canContinue;
    };
    // One part covers 0 to 100, so the cleared validator alone must turn the answer to false.
    TclResumeRecord withoutValidator = recordOf(100, {{0, 100, 10}});
    withoutValidator.validator.clear();
    const Case cases[] = {
        {"parts in any order", recordOf(100, {{50, 50, 5}, {0, 50, 50}}), true},
        {"a gap", recordOf(100, {{0, 40, 5}, {50, 50, 5}}), false},
        {"an overlap", recordOf(100, {{0, 60, 5}, {50, 50, 5}}), false},
        {"short of the size", recordOf(100, {{0, 90, 5}}), false},
        {"a part without bound", recordOf(100, {{0, 0, 5}}), false},
        {"an unknown size", recordOf(0, {{0, 0, 5}}), false},
        {"no validator", withoutValidator, false},
    };
    for (const Case &test : cases) {
        EXPECT_EQ(test.record.CanContinue(), test.canContinue) << test.what;
        // Records that cannot be continued must still read back: FromBytes judges the form,
        // CanContinue the use.
        TclResumeRecord read;
        ASSERT_TRUE(TclResumeRecord::FromBytes(test.record.ToBytes(), read)) << test.what;
        EXPECT_EQ(read.ToBytes(), test.record.ToBytes()) << test.what;
    }
}

TEST(ResumeRecordTest, whatDoesNotReadAsAWholeRecordIsNone) {
    const QByteArray whole = recordOf(100, {{0, 100, 10}}).ToBytes();
    // The replacements rely on the exact text ToBytes writes; if that changed, replace would find
    // nothing and the whole record would read. For a size of 100, [0,100,101] has more done than
    // its part holds and [0,200,10] runs past the end.
    const QByteArray broken[] = {
        "",
        "not json",
        whole.left(whole.size() / 2),
        QByteArray(whole).replace("vortlane-resume-record/1", "another/1"),
        QByteArray(whole).replace("[0,100,10]", "[0,100,101]"),
        QByteArray(whole).replace("[0,100,10]", "[0,200,10]"),
        QByteArray(whole).replace("[0,100,10]", "[0,100]"),
    };
    for (const QByteArray &bytes : broken) {
        TclResumeRecord record;
        EXPECT_FALSE(TclResumeRecord::FromBytes(bytes, record)) << bytes.toStdString();
    }
}

TEST(ResumeRecordTest, theResourceIsTheUrlWithoutItsSignature) {
    EXPECT_EQ(ResourceIdentity("http://h/a/b.wav?sign=1&t=2"), "http://h/a/b.wav");
    // Here the "?" belongs to the fragment, so cutting at "?" alone would leave "b.wav#x".
    EXPECT_EQ(ResourceIdentity("http://h/a/b.wav#x?y"), "http://h/a/b.wav");
    EXPECT_EQ(ResourceIdentity("http://h/a/b.wav"), "http://h/a/b.wav");
}

TEST(FileClaimTest, aClaimHoldsUntilReleasedAndNeverThroughALink) {
    QTemporaryDir folder;
    const QString data = folder.filePath("a.wav.vdl");
    QFile file(data);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    TclFileClaim first;
    TclFileClaim second;
    EXPECT_FALSE(IsFileClaimed(data));
    ASSERT_EQ(first.Claim(data), coClaimed);
    EXPECT_TRUE(IsFileClaimed(data));
    EXPECT_EQ(second.Claim(data), coHeldElsewhere);
    first.Release();
    EXPECT_FALSE(IsFileClaimed(data));
    EXPECT_EQ(second.Claim(data), coClaimed);

    ASSERT_TRUE(QFile::link(data, folder.filePath("link.vdl")));
    TclFileClaim throughLink;
    // The second claim still holds the file, yet the answer is coFailed and not coHeldElsewhere:
    // the link itself is refused.
    EXPECT_EQ(throughLink.Claim(folder.filePath("link.vdl")), coFailed);
    EXPECT_EQ(throughLink.Claim(folder.filePath("missing.vdl")), coFailed);
}

TEST(FileClaimTest, aFileIsReplacedWholeAndNoTemporaryIsLeft) {
    QTemporaryDir folder;
    const QString path = folder.filePath("a.wav.vdl.resume");
    QString error;
    ASSERT_TRUE(ReplaceFileWhole(path, "first", rsSyncedNewName, error)) << error.toStdString();
    ASSERT_TRUE(ReplaceFileWhole(path, "second", rsNone, error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "second");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"a.wav.vdl.resume"}));

    // A link at the temporary name is never written through.
    const QString target = folder.filePath("target");
    // The target does not exist, so a write that followed the link would create it, which the last
    // check would show.
    ASSERT_TRUE(QFile::link(target, ReplaceTemporary(path)));
    EXPECT_FALSE(ReplaceFileWhole(path, "third", rsSynced, error));
    EXPECT_FALSE(QFile::exists(target));
}

} // namespace
