/*
 * Checks how raw header lines become a status line and fields that are looked up by name. Lines
 * can be given to the constructor or to Parse, and the named getters and FieldValue then read the
 * same parsed fields. A field that is absent reads as empty, so HasField is the way to ask whether
 * it was sent.
 */
#include "httpkit/clHttpResponseHeader.h"

#include <gtest/gtest.h>

// A line that starts with a blank continues the one before it, so the tab before "filename" turns
// into a single space. Fields of the same name are joined with ", " in the order they came. Lines
// without a colon and empty lines are passed over.
TEST(HttpResponseHeader, GivesFieldValuesByNameWithoutRegardToCase) {
    const TclHttpResponseHeader header(QStringList{
        QStringLiteral("HTTP/1.1 200 OK"),
        QStringLiteral("content-length:  1000 "),
        QStringLiteral("CONTENT-TYPE: audio/mp4"),
        QStringLiteral("Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT"),
        QStringLiteral("Content-Disposition: attachment;"),
        QStringLiteral("\tfilename=\"a b.m4a\""),
        QStringLiteral("Cache-Control: no-cache"),
        QStringLiteral("cache-control: no-store"),
        QStringLiteral("a line without a colon"),
        QString(),
    });
    EXPECT_EQ(header.StatusLine(), QStringLiteral("HTTP/1.1 200 OK"));
    EXPECT_EQ(header.ContentLength(), QStringLiteral("1000"));
    EXPECT_EQ(header.ContentType(), QStringLiteral("audio/mp4"));
    EXPECT_EQ(header.FieldValue(QStringLiteral("content-type")), QStringLiteral("audio/mp4"));
    EXPECT_EQ(header.LastModified(), QStringLiteral("Sun, 06 Nov 1994 08:49:37 GMT"));
    EXPECT_EQ(header.ContentDisposition(), QStringLiteral("attachment; filename=\"a b.m4a\""));
    EXPECT_EQ(header.FieldValue(QStringLiteral("Cache-Control")), QStringLiteral("no-cache, no-store"));
    EXPECT_TRUE(header.HasField(QStringLiteral("cache-CONTROL")));
    EXPECT_FALSE(header.HasField(QStringLiteral("Date")));
    EXPECT_TRUE(header.Date().isEmpty());
    EXPECT_TRUE(header.AcceptRanges().isEmpty());
}

// A followed redirect leaves the lines of several answers in one list. Each new status line has to
// drop the fields collected so far, or the Location and Content-Type of the 302 would seem to
// belong to the 206.
TEST(HttpResponseHeader, OnlyTheLastAnswerCounts) {
    TclHttpResponseHeader header;
    header.Parse({QStringLiteral("HTTP/1.1 302 Found"), QStringLiteral("Location: /b"),
                  QStringLiteral("Content-Type: text/html"), QStringLiteral("HTTP/1.1 206 Partial Content"),
                  QStringLiteral("Content-Range: bytes 100-199/1000"),
                  QStringLiteral("Accept-Ranges: bytes")});
    EXPECT_EQ(header.StatusLine(), QStringLiteral("HTTP/1.1 206 Partial Content"));
    EXPECT_TRUE(header.ContentType().isEmpty());
    EXPECT_TRUE(header.FieldValue(QStringLiteral("Location")).isEmpty());
    EXPECT_EQ(header.ContentRange(), QStringLiteral("bytes 100-199/1000"));
    EXPECT_EQ(header.AcceptRanges(), QStringLiteral("bytes"));

    header.Clear();
    EXPECT_TRUE(header.StatusLine().isEmpty());
    EXPECT_TRUE(header.AcceptRanges().isEmpty());
}
