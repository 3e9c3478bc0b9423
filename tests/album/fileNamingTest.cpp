/*
 * Checks how a prefix, a title and a play URL become a local path, and how a path that is taken
 * gets a number. The names are compared as text under a made-up folder, and what is taken is told
 * by a callback, so the number tests need no files. Lengths are measured in UTF-8 bytes of the
 * file name without its folder.
 */
#include "album/fileNaming.h"
#include "app/qtPrinters.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

constexpr int linuxLimit = 255;

TDownloadFileName nameOf(const QString &APrefix, const QString &ATitle, const QString &AURL) {
    return DownloadFileName(QStringLiteral("/music/"), APrefix, ATitle, AURL, linuxLimit);
}

TEST(FileNamingTest, queuedTracksGetTheirFolderNameExtensionAndTemporarySuffix) {
    struct Case {
        const char *prefix, *title, *url, *shown, *local;
    };
    // Characters not allowed in a name are dropped, not replaced. A title with nothing usable
    // left, or only dots and spaces, becomes 未命名, while the prefix stays. Escapes in the URL are
    // not decoded: %2F does not count as a slash, so the extension there is .a%2Fb.
    const Case cases[] = {
        {"", "A/B: C?", "http://h/a/track.m4a?sign=1", "AB C", "/music/AB C.m4a.vdl"},
        {"007 ", "第七集", "http://h/7.mp3", "007 第七集", "/music/007 第七集.mp3.vdl"},
        {"", "x", "http://cdn.host.com/a.b/track", "x", "/music/x.vdl"},
        {"", "x", "http://h/t.m4a?a=b/c.d", "x", "/music/x.m4a.vdl"},
        {"", "*\"<>|\\", "http://h/1.wav", "未命名", "/music/未命名.wav.vdl"},
        {"", "..", "http://h/1", "未命名", "/music/未命名.vdl"},
        {"", " . ", "http://h/1", "未命名", "/music/未命名.vdl"},
        {"01 ", "", "http://h/1.wav", "01 未命名", "/music/01 未命名.wav.vdl"},
        {"", "行\n\t一\x7f", "http://h/1.wav", "行一", "/music/行一.wav.vdl"},
        {"", "..\\..\\etc", "http://h/%2e%2e%2fx.a%2Fb", "....etc", "/music/....etc.a%2Fb.vdl"},
        {"", ".hidden", "http://h/x.ok", ".hidden", "/music/.hidden.ok.vdl"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        const TDownloadFileName name = nameOf(QString::fromUtf8(c.prefix), QString::fromUtf8(c.title), c.url);
        EXPECT_EQ(name.shownName, QString::fromUtf8(c.shown));
        EXPECT_EQ(name.localFile, QString::fromUtf8(c.local));
    }
}

TEST(FileNamingTest, extensionsFollowTheLastDotOfTheirPart) {
    // Only the last path segment before the query counts: dots in the host, a folder or the query
    // give no extension, and a closing dot gives just ".".
    const std::pair<const char *, const char *> urls[] = {{"http://h/track.m4a?sign=1", ".m4a"},
                                                          {"http://h.com/dir.x/track", ""},
                                                          {"http://h/a.tar.gz", ".gz"},
                                                          {"http://h/file.", "."},
                                                          {"track", ""},
                                                          {"http://h/?q=a.b", ""}};
    for (const auto &[url, extension] : urls)
        EXPECT_EQ(PlayUrlExtension(url), extension) << url;
    const std::pair<const char *, const char *> names[] = {
        {"/m/x.m4a.vdl", ".vdl"}, {"/m/x.m4a", ".m4a"}, {"/m/a.b/x", ""}, {"/m/x", ""}, {"c:x", ""}};
    for (const auto &[name, extension] : names) {
        EXPECT_EQ(FileNameExtension(name), extension) << name;
        // The two functions must split a name without loss, as a number is put between the parts.
        EXPECT_EQ(WithoutFileNameExtension(name) + extension, name) << name;
    }
}

TEST(FileNamingTest, longTitlesAreShortenedAtACharacterBoundaryToFitTheLimit) {
    const QString chinese = QString(100, QChar(0x6587)); // 300 bytes in UTF-8
    // Each of these takes 4 bytes in UTF-8 and two QChars, so a cut counted in QChars could split
    // one. The 80 make 320 bytes.
    const QString emoji = QString::fromUtf8("😀").repeated(80);
    for (const QString &title : {chinese, emoji}) {
        // The prefix takes 4 bytes and .m4a.vdl 8, which leaves 243 for the title: 81 Chinese
        // characters fill the 255 exactly, 60 emoji end at 252.
        const TDownloadFileName name =
            nameOf(QStringLiteral("001 "), title, QStringLiteral("http://h/1.m4a"));
        const QString fileName = name.localFile.mid(QStringLiteral("/music/").size());
        EXPECT_LE(fileName.toUtf8().size(), linuxLimit);
        // A character has at most 4 bytes, so a cut at a boundary leaves at most 3 unused.
        EXPECT_GT(fileName.toUtf8().size(), linuxLimit - 4) << "no more is cut than needed";
        EXPECT_TRUE(fileName.startsWith(QStringLiteral("001 ")));
        EXPECT_TRUE(fileName.endsWith(QStringLiteral(".m4a.vdl")));
        // Half a surrogate pair would not survive the way through UTF-8 and back.
        EXPECT_EQ(QString::fromUtf8(fileName.toUtf8()), fileName) << "no character was split";
        EXPECT_EQ(name.localFile, QStringLiteral("/music/") + name.shownName + ".m4a.vdl");

        // The collision suffix still fits: the base gives way for it.
        const TDownloadFileName free = FreeDownloadFileName(
            name.localFile, linuxLimit, [&](const QString &APath) { return APath == name.localFile; });
        const QString freeName = free.localFile.mid(QStringLiteral("/music/").size());
        // （1） takes 7 bytes, as each full-width parenthesis has 3, so both titles must lose more
        // characters.
        EXPECT_LE(freeName.toUtf8().size(), linuxLimit);
        EXPECT_TRUE(freeName.endsWith(QStringLiteral("（1）.m4a.vdl")));
        EXPECT_TRUE(free.shownName.endsWith(QStringLiteral("（1）")));
    }
}

TEST(FileNamingTest, aTakenNameGetsTheFirstFreeNumberInFullWidthParentheses) {
    QSet<QString> taken;
    // Captures taken by reference, so each new set below is what the next call sees.
    const auto isTaken = [&](const QString &APath) { return taken.contains(APath); };
    const QString local = QStringLiteral("/music/x.m4a.vdl");

    EXPECT_EQ(FreeDownloadFileName(local, linuxLimit, isTaken).localFile, local);

    // The finished file alone blocks the name, though the .vdl path asked for is free.
    taken = {QStringLiteral("/music/x.m4a")};
    TDownloadFileName free = FreeDownloadFileName(local, linuxLimit, isTaken);
    EXPECT_EQ(free.localFile, QStringLiteral("/music/x（1）.m4a.vdl"));
    EXPECT_EQ(free.shownName, QStringLiteral("x（1）"));

    taken = {local, QStringLiteral("/music/x（1）.m4a.vdl")};
    EXPECT_EQ(FreeDownloadFileName(local, linuxLimit, isTaken).localFile,
              QStringLiteral("/music/x（2）.m4a.vdl"));

    // A number is passed over when either form is taken: 1 by a finished file, 2 by an unfinished
    // one.
    taken = {QStringLiteral("/music/x.m4a"), QStringLiteral("/music/x（1）.m4a"),
             QStringLiteral("/music/x（2）.m4a.vdl")};
    free = FreeDownloadFileName(local, linuxLimit, isTaken);
    EXPECT_EQ(free.localFile, QStringLiteral("/music/x（3）.m4a.vdl"));
    EXPECT_EQ(free.shownName, QStringLiteral("x（3）"));

    // A long title with a dot of its own: what follows the dot counts as the extension and gives way too.
    const QString dotted = QStringLiteral("/music/a.") + QString(83, QChar(0x6587)) + ".vdl";
    // This name is exactly at the limit: 2 + 83 * 3 + 4 = 255 bytes. Dropping the one-byte base
    // "a" cannot make room for the 7 bytes of the number, so the part after the dot must shrink
    // too.
    taken = {dotted};
    free = FreeDownloadFileName(dotted, linuxLimit, isTaken);
    EXPECT_LE(free.localFile.mid(7).toUtf8().size(), linuxLimit);
    EXPECT_TRUE(free.localFile.startsWith(QStringLiteral("/music/（1）."))) << qPrintable(free.localFile);

    // No extension: the number goes at the end of the name.
    taken = {QStringLiteral("/music/a.b/x")};
    // The dot in the folder a.b must not be taken for the start of an extension, or the number
    // would land in the folder's name.
    EXPECT_EQ(FreeDownloadFileName(QStringLiteral("/music/a.b/x.vdl"), linuxLimit, isTaken).localFile,
              QStringLiteral("/music/a.b/x（1）.vdl"));
}

} // namespace
