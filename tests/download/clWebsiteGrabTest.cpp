// The website grab: a small site on two hosts of the loopback (127.0.0.1 and localhost), fetched to a
// depth into a folder, with browsable links, hostile paths, unique names and the grab's events.

#include "download/clGrabFiles.h"
#include "download/clMultiDownLoader.h"

#include "httpkit/clHtmlParser.h"
#include "inet/clDispatchingWait.h"
#include "support/localHttpServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs real grabs against two local servers and compares what ends up on disk with exact sets of
// file names. A grab test builds a Site, which starts the servers and fills in their pages, then a
// Grabber with its own temporary folder, sets options or handlers, and starts the grab. The loader
// works while DispatchingWait runs, with this constant as the limit, so results are read after the
// loader is idle. The tests at the end call the path, naming and page functions directly, without
// a server.
constexpr qint32 generousWait = 120000;

// Serves the pages it is given by path; any other path gets a small HTML page, the paths it is told to
// refuse get 404 and those it is told to redirect a 302. Records the (decoded) path of every request.
class SiteServer {
public:
    // The handler is registered before the server starts, so the first request already finds it.
    SiteServer() {
        FServer.server().Get(".*", [this](const httplib::Request &ARequest, httplib::Response &AResponse) {
            // Requests are answered on the server's threads while the test thread changes pages or
            // counts requests, so both sides take this lock.
            std::lock_guard<std::mutex> lock(FLock);
            // Recorded before the answer is chosen, so requests that end in a 404 or a redirect
            // count too.
            FRequests.push_back(ARequest.path);
            const auto found = FPages.find(ARequest.path);
            const auto redirect = FRedirects.find(ARequest.path);
            // The order decides when a path is in several tables: missing wins over a redirect,
            // and a redirect over a page.
            if (FMissing.count(ARequest.path) != 0)
                AResponse.status = 404;
            else if (redirect != FRedirects.end())
                AResponse.set_redirect(redirect->second);
            else if (found == FPages.end())
                AResponse.set_content("<p>plain page</p>", "text/html");
            else
                AResponse.set_content(found->second.second, found->second.first);
        });
        FServer.start();
    }
    // Assigning replaces an earlier page, which lets a test put its own root page over the one
    // Site has set.
    void setPage(const std::string &APath, const std::string &AType, const std::string &ABody) {
        std::lock_guard<std::mutex> lock(FLock);
        FPages[APath] = {AType, ABody};
    }
    void setRedirect(const std::string &APath, const std::string &ALocation) {
        std::lock_guard<std::mutex> lock(FLock);
        FRedirects[APath] = ALocation;
    }
    void setMissing(const std::string &APath) {
        std::lock_guard<std::mutex> lock(FLock);
        FMissing.insert(APath);
    }
    // The recorded path has no query, so "/list.htm?id=1" and "/list.htm?id=2" would both count as
    // "/list.htm".
    int requestsOf(const std::string &APath) {
        std::lock_guard<std::mutex> lock(FLock);
        return static_cast<int>(std::count(FRequests.begin(), FRequests.end(), APath));
    }
    int port() const { return FServer.port(); }

private:
    std::mutex FLock;
    std::map<std::string, std::pair<std::string, std::string>> FPages;
    std::set<std::string> FMissing;
    std::map<std::string, std::string> FRedirects;
    std::vector<std::string> FRequests;
    LocalHttpServer FServer; // last: stopped before the state its handler uses goes
};

// The text is searched from its start again after each replacement until the key is gone, so a
// value must not contain its own key, or the loop would not end. With port 8080, "{A}" becomes
// "8080" wherever it stands.
std::string replaced(std::string AText, const std::map<std::string, std::string> &AValues) {
    for (const auto &[key, value] : AValues)
        for (size_t at; (at = AText.find(key)) != std::string::npos;)
            AText.replace(at, key.size(), value);
    return AText;
}

// The root page: a frame on the other host, a link twice, a link with "#", a link away, a folder URL,
// two URLs of one path, data, a missing page, hostile paths and an image twice.
const char rootPage[] = R"(<!DOCTYPE html>
<HTML><head><title>Site</title>
<!-- <a href="commented.htm">old</a> -->
</head>
<FRAMESET cols="50%,50%"><FRAME SRC="http://localhost:{B}/frame.htm"></FRAMESET>
<body>
<a href="page2.htm">Page 2</a>
<a href='page2.htm'>again</a>
<a href="Page2.htm#part">part</a>
<a href="http://other.invalid/away.htm">away</a>
<a href=sub/>sub</a>
<a href="list.htm?id=1&amp;x=y">one</a>
<a href="list.htm?id=2">two</a>
<a href="files/data.zip">data</a>
<a href="missing.htm">missing</a>
<a href="/%2e%2e/%2E%2E/escape.htm">1</a>
<a href="..%5C..%5Cescape2.htm">2</a>
<a href="/a%2F..%2F..%2Fescape3.htm">3</a>
<a href="//127.0.0.1:{A}//etc/passwd">4</a>
<a href="/C:%5CWindows%5Cx.htm">5</a>
<img src="images/logo.png"><IMG SRC=images/logo.png>
</body></HTML>
)";

// The root page as gaMakeBrowsable saves it.
const char browsableRootPage[] = R"(<!DOCTYPE html>
<HTML><head><title>Site</title>
<!-- <a href="commented.htm">old</a> -->
</head>
<FRAMESET cols="50%,50%"><FRAME SRC="frame.htm"></FRAMESET>
<body>
<a href="page2.htm">Page 2</a>
<a href='page2.htm'>again</a>
<a href="Page2.htm#part">part</a>
<a href="http://other.invalid/away.htm">away</a>
<a href=sub/index.htm>sub</a>
<a href="list.htm">one</a>
<a href="list1.htm">two</a>
<a href="files/data.zip">data</a>
<a href="missing.htm">missing</a>
<a href="escape.htm">1</a>
<a href=".._.._escape2.htm">2</a>
<a href="a_.._.._escape3.htm">3</a>
<a href="etc/passwd">4</a>
<a href="C__Windows_x.htm">5</a>
<img src="images/logo.png"><IMG SRC=images/logo.png>
</body></HTML>
)";

// The two hosts of the site.
struct Site {
    // Both servers are members and so already running when this body starts; their ports must be
    // known before the pages that link to them can be written.
    Site() {
        const std::map<std::string, std::string> ports{{"{A}", std::to_string(a.port())},
                                                       {"{B}", std::to_string(b.port())}};
        a.setPage("/", "text/html; charset=utf-8", replaced(rootPage, ports));
        a.setPage("/page2.htm", "text/html",
                  R"(<a href="/">home</a><a href="deeper.htm">deeper</a><img src="images/logo.png">)");
        // These links climb out of "sub/" with "..", so a correct copy has to resolve them against
        // the folder of the page and not against the root.
        a.setPage("/sub/", "text/html",
                  R"(<a href="../page2.htm">up</a> <a href="../sub-only.htm">only</a>)");
        a.setPage("/images/logo.png", "image/png", "\x89PNG logo");
        a.setPage("/files/data.zip", "application/zip", "PK data");
        a.setMissing("/missing.htm");
        // This page links back to the first host by its full address, which tests that a link
        // between hosts still becomes a relative one in the copy.
        b.setPage("/frame.htm", "text/html",
                  replaced(R"(<img src="pic.png"><a href="http://127.0.0.1:{A}/page2.htm">back</a>)", ports));
        b.setPage("/pic.png", "image/png", "\x89PNG pic");
    }
    QString rootUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(a.port()); }

    SiteServer a;
    SiteServer b;
};

// A downloader grabbing into the folder "site" of a temporary folder, so that anything written beside
// that folder shows.
struct Grabber {
    // The folder is made one level below the temporary folder; a path that climbs out by one step
    // then lands where files() still looks.
    Grabber() {
        EXPECT_TRUE(QDir(temporary.path()).mkdir(QStringLiteral("site")));
        loader.SetLocalFolder(folder());
        // No server of the site stalls: the time-out only keeps a loaded machine from failing a fetch.
        loader.SetTimeOut(30000);
        loader.SetTryCount(3);
        loader.SetReconnectAfter(50);
    }
    QString folder() const { return temporary.filePath(QStringLiteral("site")); }
    // False means that the wait ran out, not that a fetch failed: failed items still let the
    // loader become idle.
    bool grab(const QString &ARoot, qint32 ADepth) {
        loader.GrabWebsite(ARoot, ADepth);
        return DispatchingWait([this] { return !loader.IsBusy(); }, generousWait);
    }
    // Every file under the temporary folder, relative to the site folder.
    std::set<std::string> files() const {
        // A file written beside the site folder shows up as "../name", which no expected set
        // holds, so an escape fails the comparison. The iterator does not go into linked folders,
        // since FollowSymlinks is not given.
        std::set<std::string> found;
        QDirIterator it(temporary.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.insert(QDir(folder()).relativeFilePath(it.next()).toStdString());
        return found;
    }
    // A file that cannot be opened gives the text "missing", so a comparison fails with a readable
    // value instead of looking like an empty file.
    QByteArray content(const QString &AName) const {
        QFile file(QDir(folder()).filePath(AName));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
    }
    // The comparison is of the whole URL text, so the same path with another query counts as
    // another item.
    int itemsWithUrl(const QString &AUrl) const {
        int count = 0;
        for (int i = 0; i < loader.DownLoadList().Count(); ++i)
            count += loader.DownLoadList().Items(i)->URL() == AUrl ? 1 : 0;
        return count;
    }

    // Declared before the loader, so it is destroyed after it: the folder is not removed while the
    // loader still exists.
    QTemporaryDir temporary;
    TclMultiDownLoader loader;
};

const std::set<std::string> secondLevel{"index.htm",  "page2.htm",         "sub/index.htm",
                                        "list.htm",   "list1.htm",         "images/logo.png",
                                        "escape.htm", ".._.._escape2.htm", "a_.._.._escape3.htm",
                                        "etc/passwd", "C__Windows_x.htm"};

// The first set is taken by value, so adding to it leaves secondLevel unchanged for the other
// cases.
std::set<std::string> with(std::set<std::string> ASet, const std::set<std::string> &AMore) {
    ASet.insert(AMore.begin(), AMore.end());
    return ASet;
}

// One row of the table below. The name becomes part of the test's name, so it may hold only
// characters that googletest allows there.
struct DepthCase {
    const char *name;
    qint32 depth;
    TclGrabOptions options;
    std::set<std::string> expected;
};

class WebsiteGrabDepth : public ::testing::TestWithParam<DepthCase> {};

} // namespace

// Comparing the full set catches both a file that is lacking and one that should not have been
// written.
TEST_P(WebsiteGrabDepth, FetchesWhatTheDepthHostsAndTypesAllowIntoTheFolder) {
    Site site;
    Grabber grabber;
    grabber.loader.SetGrabOptions(GetParam().options);
    ASSERT_TRUE(grabber.grab(site.rootUrl(), GetParam().depth));

    EXPECT_EQ(grabber.files(), GetParam().expected);
    EXPECT_FALSE(grabber.loader.IsGrabbing());
    // The link with "#" and the link away are never asked for; the page linked twice is one item.
    EXPECT_EQ(site.a.requestsOf("/Page2.htm"), 0);
    // At depth 1 the links of the root are not taken up, so there is no item to count. In the
    // other cases the image has one item even where images are not asked for, though its file is
    // then absent.
    if (GetParam().depth != 1) {
        EXPECT_EQ(grabber.itemsWithUrl(site.rootUrl() + QStringLiteral("page2.htm")), 1);
        EXPECT_EQ(grabber.itemsWithUrl(site.rootUrl() + QStringLiteral("images/logo.png")), 1);
    }
    // The first byte is not valid UTF-8 on its own, so this would show a file that had been passed
    // through text on its way to disk.
    if (GetParam().expected.count("images/logo.png") != 0) {
        EXPECT_EQ(grabber.content(QStringLiteral("images/logo.png")), QByteArray("\x89PNG logo"));
    }
}

// Depth counts the root as level 1, and 0 sets no limit. At depth 3 the frame page is level 2 and
// its picture level 3, as are deeper.htm, linked from page2.htm, and sub-only.htm, linked from the
// folder page. Without gaGrabFrames the page on the other host stays out.
INSTANTIATE_TEST_SUITE_P(
    Site, WebsiteGrabDepth,
    ::testing::Values(DepthCase{"RootOnly", 1, GrabOptionBit(gaGrabImages), {"index.htm"}},
                      DepthCase{"RootAndItsLinks", 2, GrabOptionBit(gaGrabImages), secondLevel},
                      DepthCase{"DataToo", 2, GrabOptionBit(gaGrabImages) | GrabOptionBit(gaGrabData),
                                with(secondLevel, {"files/data.zip"})},
                      DepthCase{"ThirdLevelWithFrames", 3,
                                GrabOptionBit(gaGrabImages) | GrabOptionBit(gaGrabFrames),
                                with(secondLevel, {"frame.htm", "pic.png", "deeper.htm", "sub-only.htm"})},
                      DepthCase{"NoLimitWithoutImages",
                                0,
                                GrabOptionBit(gaGrabFrames),
                                {"index.htm", "page2.htm", "sub/index.htm", "list.htm", "list1.htm",
                                 "escape.htm", ".._.._escape2.htm", "a_.._.._escape3.htm", "etc/passwd",
                                 "C__Windows_x.htm", "frame.htm", "deeper.htm", "sub-only.htm"}}),
    [](const ::testing::TestParamInfo<DepthCase> &AInfo) { return std::string(AInfo.param.name); });

TEST(WebsiteGrab, BrowsablePagesLinkToTheLocalCopiesByRelativePaths) {
    Site site;
    Grabber grabber;
    // Frames are included so that a page from the other host is saved too and its links can be
    // checked.
    grabber.loader.SetGrabOptions(GrabOptionBit(gaGrabImages) | GrabOptionBit(gaGrabFrames) |
                                  GrabOptionBit(gaMakeBrowsable));
    ASSERT_TRUE(grabber.grab(site.rootUrl(), 3));

    // The whole text is compared, so everything but the links must stay as it was, including
    // missing quotes, the comment and the letter case of tags. The link with "#" and the one to
    // another host keep their values.
    EXPECT_EQ(grabber.content(QStringLiteral("index.htm")).toStdString(), browsableRootPage);
    // The link to "/" has to name the file the root was saved as, index.htm, since a folder URL
    // opened from disk leads to no page.
    EXPECT_EQ(
        grabber.content(QStringLiteral("page2.htm")),
        QByteArray(
            R"(<a href="index.htm">home</a><a href="deeper.htm">deeper</a><img src="images/logo.png">)"));
    EXPECT_EQ(grabber.content(QStringLiteral("sub/index.htm")),
              QByteArray(R"(<a href="../page2.htm">up</a> <a href="../sub-only.htm">only</a>)"));
    // The files of both hosts share one folder, so the full address of page2.htm on the first host
    // shrinks to the bare file name.
    EXPECT_EQ(grabber.content(QStringLiteral("frame.htm")),
              QByteArray(R"(<img src="pic.png"><a href="page2.htm">back</a>)"));

    // Every relative link of every saved page leads to a file of the copy, but for the two resources
    // that the grab refused after their link was written (data of a type not asked for, a missing page).
    const std::set<QString> refused{QStringLiteral("files/data.zip"), QStringLiteral("missing.htm")};
    for (const QString &name : {QStringLiteral("index.htm"), QStringLiteral("page2.htm"),
                                QStringLiteral("sub/index.htm"), QStringLiteral("frame.htm")}) {
        const QString pageFile = QDir(grabber.folder()).filePath(name);
        TclHtmlParser parser;
        parser.Parse(QString::fromUtf8(grabber.content(name)));
        // Frames, links and images are the tags whose addresses the copy rewrites, so their
        // attributes are walked together.
        for (const QList<TclHtmlTag> &tags : {parser.Frames(), parser.Links(), parser.Images()})
            for (const TclHtmlTag &tag : tags)
                for (const TclHtmlAttribute &attribute : tag.Attributes) {
                    const QString link = attribute.Value;
                    // A colon marks a full address such as the link away, and "#" marks the link
                    // that was not fetched; neither has a local file to look for.
                    if ((attribute.Name != QLatin1String("src") && attribute.Name != QLatin1String("href")) ||
                        link.contains(QLatin1Char(':')) || link.contains(QLatin1Char('#')) ||
                        refused.count(link) != 0)
                        continue;
                    // Links are percent-encoded and relative to their page, so both are undone
                    // before looking on disk. In sub/index.htm, "../page2.htm" becomes the site
                    // folder plus "/page2.htm".
                    const QString target =
                        QDir::cleanPath(QFileInfo(pageFile).absolutePath() + QLatin1Char('/') +
                                        QUrl::fromPercentEncoding(link.toUtf8()));
                    EXPECT_TRUE(QFileInfo(target).isFile())
                        << name.toStdString() << ": " << link.toStdString();
                    // The ".." steps are already resolved by cleanPath; otherwise a path leading
                    // out could still begin with the folder's name and pass.
                    EXPECT_TRUE(target.startsWith(grabber.folder() + QLatin1Char('/')))
                        << target.toStdString();
                }
    }
}

// A link where the grab expects a folder, leading out of the grab's folder or nowhere, is never followed:
// the items below it fail with the reason, and nothing is written where it leads.
TEST(WebsiteGrab, ALinkWhereAFolderIsExpectedIsNeverFollowed) {
    Site site;
    // Two links go below "sub", one of them through a further folder, and one goes below "images",
    // so both prepared links are met and one of them at two depths.
    site.a.setPage(
        "/", "text/html",
        R"(<a href="sub/page.htm">s</a><a href="sub/deeper/page.htm">d</a><img src="images/logo.png">)");
    Grabber grabber;
    std::vector<QString> errors;
    grabber.loader.OnError = [&errors](TclMultiInternetControl *, TclInternetItem *, const QString &AError,
                                       qint32) { errors.push_back(AError); };
    // It lies beside the site folder but inside the temporary one, so it is removed along with the
    // rest when the test ends.
    const QString outside = grabber.temporary.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkdir(outside));
    const QString siteFolder = grabber.folder();
    ASSERT_TRUE(QFile::link(outside, QDir(siteFolder).filePath(QStringLiteral("sub"))));
    // This link leads to a name that does not exist, the other to a real folder. An existence
    // check that follows links would take this one for a free name.
    ASSERT_TRUE(QFile::link(grabber.temporary.filePath(QStringLiteral("nowhere")),
                            QDir(siteFolder).filePath(QStringLiteral("images"))));
    grabber.loader.SetGrabOptions(GrabOptionBit(gaGrabImages));
    ASSERT_TRUE(grabber.grab(site.rootUrl(), 2));

    // The root page itself is saved, which shows that the grab goes on when items below a link
    // fail.
    EXPECT_EQ(grabber.files(), std::set<std::string>{"index.htm"});
    EXPECT_TRUE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(grabber.temporary.filePath(QStringLiteral("nowhere"))));
    // One error for each refused item: sub/page.htm, sub/deeper/page.htm and images/logo.png.
    ASSERT_EQ(errors.size(), 3u);
    for (const QString &error : errors)
        EXPECT_TRUE(error.contains(QStringLiteral("symbolic link"))) << error.toStdString();
}

// Many links to one path with different queries: each item gets a numbered file of its own, found in one
// step (found by trying every number against every item and the disk again, the names of this page would
// not be found within the test's limit).
TEST(WebsiteGrab, ManyLinksToOnePathGetNumberedNamesInOneStepEach) {
    constexpr int links = 10000;
    Site site;
    std::string page;
    for (int i = 0; i < links; ++i)
        page += "<a href=\"list.htm?id=" + std::to_string(i) + "\">" + std::to_string(i) + "</a>\n";
    site.a.setPage("/", "text/html", page);
    Grabber grabber;
    // One fetch at a time: the links' items wait in the queue, and the grab is stopped once all are there.
    grabber.loader.SetMaxStartedItems(1);
    grabber.loader.GrabWebsite(site.rootUrl(), 2);
    // The root is an item as well, hence one more than the number of links.
    ASSERT_TRUE(DispatchingWait([&grabber] { return grabber.loader.DownLoadList().Count() == links + 1; },
                                generousWait));
    grabber.loader.Stop(nullptr);
    // Stopping may leave work to wind up, so the items are read once the loader is idle.
    ASSERT_TRUE(DispatchingWait([&grabber] { return !grabber.loader.IsBusy(); }, generousWait));

    const QDir folder(grabber.folder());
    for (int i = 0; i < links; ++i) {
        // Item 0 is the root, so link i is item i + 1; the items keep the order of the links in
        // the page.
        const TclDownLoadItem *item = grabber.loader.DownLoadList().Items(i + 1);
        ASSERT_EQ(item->URL(), QStringLiteral("%1list.htm?id=%2").arg(site.rootUrl()).arg(i));
        // The first link gets the plain name and the counter then follows the index: i = 7 gives
        // list7.htm.
        ASSERT_EQ(item->LocalFile(),
                  folder.filePath(i == 0 ? QStringLiteral("list.htm") : QStringLiteral("list%1.htm").arg(i)));
    }
}

// A page above the size whose links are followed is kept whole, unsearched, with a note in its errors;
// one of exactly that size is still searched.
TEST(WebsiteGrab, APageLargerThanTheLimitIsKeptButNotSearchedForLinks) {
    Site site;
    const std::string link = R"(<a href="page2.htm">2</a>)";
    // The link comes first and spaces fill the page to exactly 16 MiB: 25 bytes of link and
    // 16,777,191 spaces make 16,777,216.
    const std::string atTheLimit = link + std::string((16 << 20) - link.size(), ' ');
    site.a.setPage("/", "text/html", atTheLimit + " ");
    site.a.setPage("/limit.htm", "text/html", atTheLimit);
    // The empty name is the root page, one space above the limit; limit.htm is exactly at it.
    for (const char *root : {"", "limit.htm"}) {
        SCOPED_TRACE(root);
        const bool above = *root == '\0';
        Grabber grabber;
        ASSERT_TRUE(grabber.grab(site.rootUrl() + QLatin1String(root), 2));
        const TclDownLoadItem *page = grabber.loader.DownLoadList().Items(0);
        // The size on disk shows that the page above the limit was not cut off, as 16,777,217
        // bytes are expected.
        EXPECT_EQ(QFileInfo(page->LocalFile()).size(), qint64(16 << 20) + (above ? 1 : 0));
        // The linked page is on disk only if the links were searched, which makes it the sign of a
        // search.
        EXPECT_EQ(grabber.files().count("page2.htm"), above ? 0u : 1u);
        ASSERT_EQ(page->Errors().Count(), above ? 1 : 0);
        if (above) {
            EXPECT_TRUE(page->Errors().Items(0).Text.contains(QStringLiteral("larger than 16 MiB")))
                << page->Errors().Items(0).Text.toStdString();
        }
    }
}

// The host rule holds for where a link leads after redirects: a link on the root's host that a redirect
// takes to another host is asked about, but neither written nor followed; one kept on the host is fetched.
TEST(WebsiteGrab, ALinkRedirectedToAnotherHostIsNotFetched) {
    Site site;
    site.a.setPage("/", "text/html", R"(<a href="away.htm">away</a><a href="near.htm">near</a>)");
    // The target exists on the second server, so its absence from the folder comes from the host
    // rule and not from a failed fetch.
    site.a.setRedirect("/away.htm", "http://localhost:" + std::to_string(site.b.port()) + "/frame.htm");
    site.a.setRedirect("/near.htm", "/page2.htm");
    Grabber grabber;
    ASSERT_TRUE(grabber.grab(site.rootUrl(), 2));

    // The redirected page is saved under the name of the link, near.htm, and not under page2.htm,
    // where the redirect leads.
    EXPECT_EQ(grabber.files(), (std::set<std::string>{"index.htm", "near.htm"}));
    // Asked about only: this server compresses the range the information request asks for, which is then
    // asked for whole.
    EXPECT_EQ(site.b.requestsOf("/frame.htm"), 2) << "the information requests only";
    EXPECT_EQ(site.b.requestsOf("/pic.png"), 0);
}

// One row of the table below; linkToPage2 is the href that the saved root page must hold for
// page2.htm.
struct ExistingCase {
    TclGrabOptions options;
    std::set<std::string> expected;
    const char *linkToPage2;
};

class WebsiteGrabExisting : public ::testing::TestWithParam<ExistingCase> {};

TEST_P(WebsiteGrabExisting, ExistingFilesGetNumberedNamesUnlessReplaced) {
    Site site;
    site.a.setPage("/", "text/html", R"(<a href="page2.htm">2</a><a href="sub/">s</a>)");
    Grabber grabber;
    // The names of the root and of one linked page are taken beforehand, while sub/index.htm stays
    // free and so keeps its name in both cases.
    for (const char *name : {"index.htm", "page2.htm"}) {
        QFile old(QDir(grabber.folder()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    grabber.loader.SetGrabOptions(GetParam().options | GrabOptionBit(gaMakeBrowsable));
    ASSERT_TRUE(grabber.grab(site.rootUrl(), 2));

    EXPECT_EQ(grabber.files(), GetParam().expected);
    // Without replacement index.htm is still the old file, so the new root page has to be read
    // from index1.htm.
    const QString root = (GetParam().options & GrabOptionBit(gaReplaceExisting)) != 0
                             ? QStringLiteral("index.htm")
                             : QStringLiteral("index1.htm");
    EXPECT_EQ(grabber.content(root),
              QByteArray("<a href=\"") + GetParam().linkToPage2 + "\">2</a><a href=\"sub/index.htm\">s</a>");
}

// The counter goes in front of the extension, so the taken name page2.htm becomes page21.htm and
// not page3.htm. The link in the saved page must follow that new name.
INSTANTIATE_TEST_SUITE_P(Options, WebsiteGrabExisting,
                         ::testing::Values(ExistingCase{0,
                                                        {"index.htm", "page2.htm", "index1.htm", "page21.htm",
                                                         "sub/index.htm"},
                                                        "page21.htm"},
                                           ExistingCase{GrabOptionBit(gaReplaceExisting),
                                                        {"index.htm", "page2.htm", "sub/index.htm"},
                                                        "page2.htm"}));

TEST(WebsiteGrab, HandlersChooseTheUrlsTheLinksFollowedAndTheItemsFetched) {
    Site site;
    Grabber grabber;
    grabber.loader.SetGrabOptions(GrabOptionBit(gaGrabImages) | GrabOptionBit(gaMakeBrowsable));
    std::vector<std::pair<QString, qint32>> nextUrls;
    // The root's URLs come from the handler alone; the one with a place in the page is rewritten there.
    grabber.loader.OnExtractUrls = [](TclMultiDownLoader *, TclDownLoadItem *AItem, QStringList &AHtml,
                                      TclUrlList &AUrlList, bool &Handled) {
        if (AItem->NestLevel() != 0)
            return;
        // Setting Handled keeps the loader from adding the links it would find itself; the root
        // page then yields just the two added here.
        Handled = true;
        // The position is counted in the lines joined by a single line feed, and the list takes it
        // one higher. Zero therefore means no place, which is also what a failed search gives, as
        // -1 + 1 is 0.
        const qint32 place =
            static_cast<qint32>(AHtml.join(QLatin1Char('\n')).indexOf(QStringLiteral("page2.htm")));
        AUrlList.Add(QStringLiteral("page2.htm"), place + 1);
        AUrlList.Add(QStringLiteral("sub/"), 0);
    };
    // The links of the folder page are not followed; every other page goes by its content type.
    grabber.loader.OnCanProcessGrabbedUrl = [](TclMultiDownLoader *, TclDownLoadItem *AItem, bool &CanProcess,
                                               bool &Handled) {
        // The handler is entered with both flags false. Leaving Handled false hands the decision
        // back to the loader; setting it while CanProcess stays false means the links of that page
        // are not followed.
        EXPECT_FALSE(CanProcess);
        EXPECT_FALSE(Handled);
        Handled = AItem->URL().endsWith(QLatin1String("/sub/"));
    };
    // Called for the root and for URLs found later; refusing the picture here overrides the option
    // that asks for images.
    grabber.loader.OnProcessNextUrl = [&nextUrls](TclMultiDownLoader *, TclDownLoadItem *AItem,
                                                  bool &CanProcess, bool &) {
        nextUrls.emplace_back(AItem->URL(), AItem->NestLevel());
        if (AItem->URL().endsWith(QLatin1String(".png")))
            CanProcess = false;
    };
    // Depth 0 sets no limit, so the grab ends because the handlers and the pages leave no new URL
    // to fetch.
    ASSERT_TRUE(grabber.grab(site.rootUrl(), 0));

    // sub-only.htm is absent because the folder page that links to it was not followed, and the
    // picture because its URL was refused.
    EXPECT_EQ(grabber.files(),
              (std::set<std::string>{"index.htm", "page2.htm", "sub/index.htm", "deeper.htm"}));
    const QString root = site.rootUrl();
    // The root comes up again at level 2 through the "home" link of page2.htm. The handler is
    // asked about it, but it is not saved again, or index1.htm would be among the files.
    EXPECT_EQ(nextUrls,
              (std::vector<std::pair<QString, qint32>>{{root, 0},
                                                       {root + QStringLiteral("page2.htm"), 1},
                                                       {root + QStringLiteral("sub/"), 1},
                                                       {root, 2},
                                                       {root + QStringLiteral("deeper.htm"), 2},
                                                       {root + QStringLiteral("images/logo.png"), 2}}));
    const QByteArray saved = grabber.content(QStringLiteral("index.htm"));
    EXPECT_TRUE(saved.contains("<a href=\"page2.htm\">Page 2</a>"));
    // This URL was added without a place, so its link stays as it was, whereas browsableRootPage
    // has "sub/index.htm" here.
    EXPECT_TRUE(saved.contains("<a href=sub/>sub</a>"));
}

TEST(WebsiteGrab, AGrabInProgressOrBadInputIsRefusedClearly) {
    Site site;
    Grabber grabber;
    // The call returns with the grab still under way, and nothing dispatches events before the
    // second call, so that one surely meets a running grab.
    grabber.loader.GrabWebsite(site.rootUrl(), 1);
    EXPECT_TRUE(grabber.loader.IsGrabbing());
    try {
        grabber.loader.GrabWebsite(site.rootUrl(), 1);
        ADD_FAILURE() << "a second grab started";
    } catch (const EclInternetError &error) {
        EXPECT_EQ(error.ErrorCode(), -1);
        EXPECT_STREQ(error.what(), "Operation is in progress");
    }
    grabber.loader.Stop();
    // Stopping ends the grab at once, while the loader may stay busy a little longer, hence the
    // wait that follows.
    EXPECT_FALSE(grabber.loader.IsGrabbing());
    ASSERT_TRUE(DispatchingWait([&grabber] { return !grabber.loader.IsBusy(); }, generousWait));

    // An address without scheme and host with a good folder, then a good address with no folder,
    // so each refusal has a single cause.
    const std::pair<QString, QString> badInputs[] = {{QStringLiteral("page.htm"), grabber.folder()},
                                                     {site.rootUrl(), QString()}};
    for (const auto &[root, folder] : badInputs) {
        grabber.loader.SetLocalFolder(folder);
        EXPECT_THROW(grabber.loader.GrabWebsite(root, 1), EclInternetError) << root.toStdString();
        // A refused call must leave no state behind, or the next round would fail for being in
        // progress and not for its own input.
        EXPECT_FALSE(grabber.loader.IsGrabbing());
        EXPECT_FALSE(grabber.loader.IsBusy());
    }
}

TEST(GrabFiles, AUrlPathMapsToAFileInsideTheFolderWhateverItHolds) {
    // The path is split at its plain slashes before it is decoded. "/%2e%2e/%2E%2E/x.htm" thus has
    // two ".." parts, which are dropped, while "/..%2f..%2fx" is one part whose decoded slashes
    // become "_", giving ".._.._x". A dropped ".." does not climb either: "/a/../../b.htm" stays
    // below "a".
    const std::pair<const char *, const char *> cases[] = {
        {"/", "index.htm"},
        {"", "index.htm"},
        {"/a/b/", "a/b/index.htm"},
        {"/a/page.htm", "a/page.htm"},
        {"/a/../../b.htm", "a/b.htm"},
        {"/%2e%2e/%2E%2E/x.htm", "x.htm"},
        {"/a/..", "a/index.htm"},
        {"//etc//passwd", "etc/passwd"},
        {"/..%2f..%2fx", ".._.._x"},
        {"/..%5C..%5Cx", ".._.._x"},
        {"/C:%5CWindows%5Cx", "C__Windows_x"},
        {"/a%00b%0A", "a_b_"},
        {"/%E6%9B%B2%E7%9B%AE%201.mp3", "曲目 1.mp3"},
        {"/what%3F.htm", "what_.htm"},
    };
    for (const auto &[path, expected] : cases)
        EXPECT_EQ(GrabRelativePath(QString::fromUtf8(path)), QString::fromUtf8(expected)) << path;
}

TEST(GrabFiles, TakenNamesGetACounterBeforeTheLastDotOfTheFileName) {
    // page.htm and page1.htm are both taken, so the counter has to go on to 2. The dot in "f.d"
    // belongs to the folder, so README gets its number at the end.
    const std::set<QString> taken{QStringLiteral("f/page.htm"), QStringLiteral("f/page1.htm"),
                                  QStringLiteral("f.d/README"), QStringLiteral("f/a.tar.gz")};
    const auto isTaken = [&taken](const QString &AName) { return taken.count(AName) != 0; };
    EXPECT_EQ(UniqueFileName(QStringLiteral("f/page.htm"), isTaken), QStringLiteral("f/page2.htm"));
    EXPECT_EQ(UniqueFileName(QStringLiteral("f.d/README"), isTaken), QStringLiteral("f.d/README1"));
    EXPECT_EQ(UniqueFileName(QStringLiteral("f/a.tar.gz"), isTaken), QStringLiteral("f/a.tar1.gz"));
    EXPECT_EQ(UniqueFileName(QStringLiteral("f/free.htm"), isTaken), QStringLiteral("f/free.htm"));
}

TEST(GrabFiles, ABrowsableLinkIsTheEncodedRelativePath) {
    // Both names lie below "/s", so one step up leaves "a" and the rest leads into "b". The space
    // and the Chinese character are encoded as UTF-8 bytes.
    EXPECT_EQ(BrowsableLink(QStringLiteral("/s/a/page.htm"), QStringLiteral("/s/b/曲 1.png")),
              QStringLiteral("../b/%E6%9B%B2%201.png"));
    // A bare "#" would start a fragment and the browser would look for the folder "a/", so it has
    // to be encoded.
    EXPECT_EQ(BrowsableLink(QStringLiteral("/s/index.htm"), QStringLiteral("/s/a/#b.htm")),
              QStringLiteral("a/%23b.htm"));
    // A folder given relative to the working folder.
    EXPECT_EQ(BrowsableLink(QStringLiteral("site/a/page.htm"), QStringLiteral("site/b.htm")),
              QStringLiteral("../b.htm"));
    EXPECT_EQ(BrowsableLink(QStringLiteral("/s/index.htm"), QStringLiteral("/s/index.htm")),
              QStringLiteral("index.htm"));
}

TEST(GrabFiles, APageSavedBackKeepsEveryByteButTheChangedOnes) {
    QTemporaryDir folder;
    // The first page has a byte order mark and CRLF line ends; the second is not valid UTF-8, so
    // decoding it as such and writing it back would change its bytes.
    const QByteArray pages[] = {QByteArray("\xEF\xBB\xBF<p>曲目</p>\r\n<a href=\"x\">\r\n"),
                                QByteArray("<p>\xE9t\xE9 latin-1</p>\n<a href=\"x\">")};
    for (const QByteArray &bytes : pages) {
        const QString name = folder.filePath(QStringLiteral("page.htm"));
        QFile file(name);
        // Opened without the text flag, so line ends go to disk and come back exactly as given.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        TclGrabbedPage page;
        ASSERT_TRUE(page.Load(name));
        const QString text = page.Text();
        // The new value is as long as the old one, and the same replacement on the raw bytes gives
        // the expected file.
        page.SetText(QString(text).replace(QStringLiteral("href=\"x\""), QStringLiteral("href=\"y\"")));
        ASSERT_TRUE(page.Save(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray(bytes).replace("href=\"x\"", "href=\"y\""));
        file.close();
    }
}
