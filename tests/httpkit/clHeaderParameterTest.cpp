/*
 * Checks two functions that deal with what a server says about a file: one takes a named
 * parameter's value out of a header line, the other turns a suggested name into a single plain
 * file name. The tests walk tables of input and expected output, and SCOPED_TRACE names the row
 * that failed. The functions work on QString, while two of the tables hold UTF-8 bytes, so those
 * loops convert on the way in and compare as UTF-8 on the way out.
 */
#include "httpkit/clHeaderParameter.h"

#include <gtest/gtest.h>

// Names match as a whole and without regard to case, so neither "xfilename" nor "filenamex"
// answers for "filename". The charset before the quotes decides what the percent escapes mean: %E9
// in ISO-8859-1 is one character, expected as the UTF-8 bytes C3 A9, while %E9%9F%B3 in UTF-8 is a
// single three-byte character. A missing parameter and an empty one both give an empty string.
TEST(HeaderParameter, TakesTheValueOfTheNamedParameter) {
    struct Case {
        const char *header;
        const char *name;
        const char *value; // UTF-8
    } cases[] = {
        {"attachment; filename=\"a b.mp3\"", "filename", "a b.mp3"},
        {"attachment; filename=\"say \\\"hi\\\".mp3\"", "filename", "say \"hi\".mp3"},
        {"attachment; filename=\"back\\\\slash.mp3\"", "filename", "back\\slash.mp3"},
        {"attachment; filename=\"semi;colon.mp3\"; size=10", "filename", "semi;colon.mp3"},
        {"attachment; filename=track.mp3", "filename", "track.mp3"},
        {"attachment;filename = track.mp3 ;size=10", "filename", "track.mp3"},
        {"attachment; FileName=\"Case.mp3\"", "FILENAME", "Case.mp3"},
        {"inline; creation-date=\"Wed, 12 Feb 1997\"; filename=a.mp3; size=3", "filename", "a.mp3"},
        {"inline; creation-date=\"Wed, 12 Feb 1997\"; filename=a.mp3; size=3", "size", "3"},
        {"attachment; xfilename=x.mp3; filenamex=y.mp3", "filename", ""},
        {"attachment; filename=\"unterminated.mp3", "filename", "unterminated.mp3"},
        {"attachment; filename=\"\"", "filename", ""},
        {"attachment; filename", "filename", ""},
        {"attachment", "filename", ""},
        {"", "filename", ""},
        // The extended form, alone and together with the plain one in either order.
        {"attachment; filename*=UTF-8''%E9%9F%B3.mp3", "filename", "\xE9\x9F\xB3.mp3"},
        {"attachment; filename*=utf-8'zh'%E9%9F%B3%20x.mp3", "filename", "\xE9\x9F\xB3 x.mp3"},
        {"attachment; filename=\"plain.mp3\"; filename*=UTF-8''%E9%9F%B3.mp3", "filename",
         "\xE9\x9F\xB3.mp3"},
        {"attachment; FILENAME*=UTF-8''%E9%9F%B3.mp3; filename=\"plain.mp3\"", "filename",
         "\xE9\x9F\xB3.mp3"},
        {"attachment; filename*=ISO-8859-1''caf%E9.mp3", "filename", "caf\xC3\xA9.mp3"},
        // A broken extended form leaves the plain one.
        {"attachment; filename=\"plain.mp3\"; filename*=UTF-8''%FF%FE.mp3", "filename", "plain.mp3"},
        {"attachment; filename=\"plain.mp3\"; filename*=NO-SUCH-SET''x.mp3", "filename", "plain.mp3"},
        {"attachment; filename=\"plain.mp3\"; filename*=x.mp3", "filename", "plain.mp3"},
        {"attachment; filename*=x.mp3", "filename", ""},
    };
    for (const Case &c : cases) {
        // The parameter name belongs in the trace because one header appears in two rows, asked
        // once for "filename" and once for "size".
        SCOPED_TRACE(std::string(c.header) + " / " + c.name);
        EXPECT_EQ(HeaderParameter(QString::fromUtf8(c.header), QString::fromUtf8(c.name)).toStdString(),
                  c.value);
    }
}

// Only escaped separators count as separators: "a%2Fb.mp3" is cut to "b.mp3", but "%41.mp3" and a
// last part of "%2e%2e" stay as written. Control characters have to go before the check for dots,
// or ".\x01." would leave "..". Dots and blanks are trimmed from the end together, so ". . ."
// becomes empty, while a leading dot survives.
TEST(PlainFileName, KeepsOnlyAPlainNameInsideTheFolder) {
    struct Case {
        const char *serverName;
        const char *fileName; // UTF-8
    } cases[] = {
        {"track.mp3", "track.mp3"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\x.mp3", "x.mp3"},
        {"%2e%2e%2fx", "x"},
        {"%2E%2E%5Cx.mp3", "x.mp3"},
        {"a%2Fb.mp3", "b.mp3"},
        {"a%2fb.mp3", "b.mp3"},
        {"/abs/x.mp3", "x.mp3"},
        {"C:\\x\\y.mp3", "y.mp3"},
        {"\x01"
         "a\x7f"
         "b.mp3",
         "ab.mp3"},
        {"a\tb\r\n.mp3", "ab.mp3"},
        {"  spaced name.mp3  ", "spaced name.mp3"},
        {"trailing dots.mp3...", "trailing dots.mp3"},
        {".hidden.mp3", ".hidden.mp3"},
        {"%41.mp3", "%41.mp3"},
        {"\xE9\x9F\xB3\xE4\xB9\x90.mp3", "\xE9\x9F\xB3\xE4\xB9\x90.mp3"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {" . ", ""},
        {"...", ""},
        {"   ", ""},
        {". . .", ""},
        {".\x01.", ""},
        {"dir/", ""},
        {"dir/..", ""},
        {"x.mp3/%2e%2e", "%2e%2e"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serverName);
        EXPECT_EQ(PlainFileName(QString::fromUtf8(c.serverName)).toStdString(), c.fileName);
    }
}

namespace {
// Decoding replaces malformed bytes with U+FFFD, which encodes to other bytes, so a text that held
// any does not survive the round trip unchanged.
bool isValidUtf8(const QByteArray &AText) {
    return QString::fromUtf8(AText).toUtf8() == AText;
}
} // namespace

// The extension's bytes are set aside first and the stem gets the rest. With ".mp3" that is 255 -
// 4 = 251 bytes: 83 characters of 3 bytes (249) or 62 of 4 bytes (248). In the blank row the cut
// falls right after the two blanks, which are then trimmed, leaving 249 letters. An extension that
// would not fit by itself is cut like any other text.
TEST(PlainFileName, CutsALongNameTo255BytesKeepingTheExtension) {
    const QString chinese = QString(300, QChar(0x97F3));         // 3 bytes each in UTF-8
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xB5"); // 4 bytes, a surrogate pair
    struct Case {
        const char *label;
        QString serverName;
        QString expected;
    } cases[] = {
        {"Chinese with extension", chinese + QStringLiteral(".mp3"),
         QString(83, QChar(0x97F3)) + QStringLiteral(".mp3")},
        {"Chinese without extension", chinese, QString(85, QChar(0x97F3))},
        {"ASCII exactly 255 bytes", QString(251, QLatin1Char('a')) + QStringLiteral(".mp3"),
         QString(251, QLatin1Char('a')) + QStringLiteral(".mp3")},
        {"ASCII one byte over", QString(252, QLatin1Char('a')) + QStringLiteral(".mp3"),
         QString(251, QLatin1Char('a')) + QStringLiteral(".mp3")},
        {"pairs never split", emoji.repeated(100) + QStringLiteral(".mp3"),
         emoji.repeated(62) + QStringLiteral(".mp3")},
        {"blank before the cut point", QString(249, QLatin1Char('a')) + QStringLiteral("  bbbb.mp3"),
         QString(249, QLatin1Char('a')) + QStringLiteral(".mp3")},
        {"extension too long to keep", QStringLiteral("a.") + QString(300, QLatin1Char('b')),
         QStringLiteral("a.") + QString(253, QLatin1Char('b'))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString name = PlainFileName(c.serverName);
        EXPECT_EQ(name, c.expected);
        // The limit holds for UTF-8 bytes, not for QString's length: 83 Chinese characters and
        // ".mp3" are only 87 units but 253 bytes.
        EXPECT_LE(name.toUtf8().size(), 255);
        EXPECT_TRUE(isValidUtf8(name.toUtf8()));
    }
}
