#include "inet/clDCUtils.h"

#include "inet/clWinInet.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

TEST(TclResourceInfoTest, newRecordHasNoSizeTheCurrentDateAndNoRandomAccess) {
    const TDateTime before = Now();
    TclResourceInfo info;
    EXPECT_EQ(info.Size(), 0);
    EXPECT_GE(info.Date(), before);
    EXPECT_LE(info.Date(), Now());
    EXPECT_FALSE(info.AllowsRandomAccess());
}

TEST(TclResourceInfoTest, randomAccessNeedsTheFlagAndAPositiveSize) {
    struct Case {
        qint64 size;
        bool flag;
        bool expected;
    };
    for (const Case &c :
         {Case{0, true, false}, Case{-1, true, false}, Case{1000, false, false}, Case{1000, true, true}}) {
        TclResourceInfo info;
        info.SetAllowsRandomAccess(c.flag);
        info.SetSize(c.size);
        EXPECT_EQ(info.AllowsRandomAccess(), c.expected) << "size " << c.size << " flag " << c.flag;
    }
}

TEST(TclResourceInfoTest, assignCopiesEveryFieldAndTheComputedFlag) {
    TclResourceInfo source;
    source.SetSize(4096);
    source.SetName("/a/b.mp3");
    source.SetDate(45000.5);
    source.SetContentType("audio/mpeg");
    source.SetStatus(206, "Partial Content");
    source.SetAllowsRandomAccess(true);
    source.SetContentDisposition("attachment");
    source.SetCompressed(true);

    TclResourceInfo copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.Size(), 4096);
    EXPECT_EQ(copy.Name(), "/a/b.mp3");
    EXPECT_EQ(copy.Date(), 45000.5);
    EXPECT_EQ(copy.ContentType(), "audio/mpeg");
    EXPECT_EQ(copy.StatusCode(), 206);
    EXPECT_EQ(copy.StatusText(), "Partial Content");
    EXPECT_TRUE(copy.AllowsRandomAccess());
    EXPECT_EQ(copy.ContentDisposition(), "attachment");
    EXPECT_TRUE(copy.Compressed());
}

TEST(TclResourceInfoTest, assignNeverCarriesAFlagSetBesideAZeroSize) {
    TclResourceInfo source;
    source.SetAllowsRandomAccess(true);
    TclResourceInfo copy;
    copy.Assign(&source);
    copy.SetSize(1000);
    EXPECT_FALSE(copy.AllowsRandomAccess());
}

TEST(TclResourceInfoTest, assignWithoutSourceClearsTheRecordAndZeroesTheDate) {
    TclResourceInfo info;
    info.SetSize(10);
    info.SetName("x");
    info.SetStatus(404, "Not Found");
    info.SetAllowsRandomAccess(true);
    info.SetCompressed(true);
    info.Assign(nullptr);
    EXPECT_EQ(info.Size(), 0);
    EXPECT_TRUE(info.Name().isEmpty());
    EXPECT_EQ(info.Date(), 0.0);
    EXPECT_EQ(info.StatusCode(), 0);
    EXPECT_TRUE(info.StatusText().isEmpty());
    EXPECT_FALSE(info.AllowsRandomAccess());
    EXPECT_FALSE(info.Compressed());
}

TEST(ComposeErrorTextTest, stripsTrailingBlanksAndFullStopsAndAddsTheServerText) {
    struct Case {
        qint32 code;
        QString raw;
        std::optional<QString> serverText;
        QString expected;
    };
    const Case cases[] = {
        {99999, "", std::nullopt, "Unknown error, code = 99999"},
        {5, "Access is denied. \r\n", std::nullopt, "Access is denied"},
        {5, "Version 1.2 failed..\t", std::nullopt, "Version 1.2 failed"},
        {12003, "Extended error.\r\n", QString("550 No such file"),
         "Extended error; Additional info: 550 No such file"},
        {12003, "", QString("550 No such file"), "550 No such file"},
        {12003, "Extended error.\r\n", std::nullopt, "Extended error"},
        {12003, " . ", std::nullopt, "Unknown error, code = 12003"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ComposeErrorText(c.code, c.raw, c.serverText), c.expected) << c.raw.toStdString();
}

TEST(GetLastErrorTextTest, usesOurTableThenTheSystemsTextThenTheUnknownForm) {
    EXPECT_EQ(EclInternetError::GetLastErrorText(99999), "Unknown error, code = 99999");
    EXPECT_EQ(EclInternetError::GetLastErrorText(ENOENT), "No such file or directory");
    const QString timeoutText = EclInternetError::GetLastErrorText(ERROR_INTERNET_TIMEOUT);
    EXPECT_EQ(timeoutText, ComposeErrorText(ERROR_INTERNET_TIMEOUT,
                                            InternetErrorMessage(ERROR_INTERNET_TIMEOUT), std::nullopt));
    EXPECT_FALSE(timeoutText.isEmpty());
    EXPECT_FALSE(timeoutText.endsWith('.'));
}

TEST(GetLastErrorTextTest, extendedErrorWithoutServerTextIsOurMessageAlone) {
    // A fresh thread has no server text recorded.
    QString text;
    std::thread([&text] { text = EclInternetError::GetLastErrorText(ERROR_INTERNET_EXTENDED_ERROR); }).join();
    EXPECT_EQ(text, ComposeErrorText(ERROR_INTERNET_EXTENDED_ERROR,
                                     InternetErrorMessage(ERROR_INTERNET_EXTENDED_ERROR), std::nullopt));
}

TEST(EclInternetErrorTest, createByLastErrorReadsTheCallingThreadsError) {
    SetLastError(ERROR_INTERNET_CANNOT_CONNECT);
    const EclInternetError error = EclInternetError::CreateByLastError();
    EXPECT_EQ(error.ErrorCode(), static_cast<qint32>(ERROR_INTERNET_CANNOT_CONNECT));
    EXPECT_EQ(QString::fromUtf8(error.what()),
              EclInternetError::GetLastErrorText(ERROR_INTERNET_CANNOT_CONNECT));
}

TEST(EclInternetErrorTest, timeoutErrorIsAnInternetErrorWithItsTextAndCode) {
    try {
        throw EclTimeoutInternetError("Request timeout", 258);
    } catch (const EclInternetError &error) {
        EXPECT_NE(dynamic_cast<const EclTimeoutInternetError *>(&error), nullptr);
        EXPECT_STREQ(error.what(), "Request timeout");
        EXPECT_EQ(error.ErrorCode(), 258);
    }
}
