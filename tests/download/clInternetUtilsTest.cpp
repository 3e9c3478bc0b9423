#include "download/clMultiDownLoader.h"

#include "inet/clDCUtils.h"
#include "inet/clWinInet.h"
#include "support/ftpTestServer.h"
#include "transfer/clMemoryStream.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

// The cookie store belongs to the whole process, so every test uses host names of its own.

namespace {

using Control = TclCustomInternetControl;

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// The code of the EclInternetError that the call raises; 0 when it raises none.
qint32 raisedCode(const std::function<void()> &call) {
    try {
        call();
    } catch (const EclInternetError &error) {
        return error.ErrorCode();
    }
    return 0;
}

TEST(clInternetUtilsTest, cookiesSetAreReadBackAsNameValueLines) {
    const QString url = QStringLiteral("http://utils.cookie.test/album/page");
    Control::SetCookie(url, QStringLiteral("lang"), QStringLiteral("zh-CN"));
    Control::SetCookie(url, QString(), QStringLiteral("theme=dark; path=/; max-age=3600"));

    QStringList cookies{QStringLiteral("left over")};
    Control::GetAllCookies(url, cookies);
    EXPECT_EQ(sorted(cookies), (QStringList{"lang=zh-CN", "theme=dark"}));
    EXPECT_EQ(Control::GetCookie(url, QStringLiteral("theme")), QStringLiteral("dark"));
    EXPECT_EQ(Control::GetCookie(url, QStringLiteral("lang")), QStringLiteral("zh-CN"));
    EXPECT_EQ(Control::GetCookie(url, QStringLiteral("missing")), QString());

    // The folder of the page is the path of "lang"; "theme" covers the whole site.
    Control::GetAllCookies(QStringLiteral("http://utils.cookie.test/"), cookies);
    EXPECT_EQ(cookies, QStringList{"theme=dark"});
    Control::GetAllCookies(QStringLiteral("http://other.cookie.test/"), cookies);
    EXPECT_TRUE(cookies.isEmpty());
}

TEST(clInternetUtilsTest, aCookieThatCannotBeSetRaisesTheLayersError) {
    const struct {
        QString url;
        QString name;
        QString value;
        quint32 code;
    } cases[] = {
        {"http://utils.refuse.test/", "x", "1; domain=elsewhere.test", ERROR_INVALID_PARAMETER},
        {"http://utils.refuse.test/", "x", "1\r\nSet-Cookie: y=2", ERROR_INVALID_PARAMETER},
        {"not a url", "x", "1", ERROR_INTERNET_INVALID_URL},
        {"ftp://utils.refuse.test/", "x", "1", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.value.toStdString());
        EXPECT_EQ(raisedCode([&] { Control::SetCookie(testCase.url, testCase.name, testCase.value); }),
                  static_cast<qint32>(testCase.code));
    }
    EXPECT_EQ(raisedCode([] { Control::GetCookie(QStringLiteral("not a url"), QStringLiteral("x")); }),
              static_cast<qint32>(ERROR_INTERNET_INVALID_URL));
}

TEST(clInternetUtilsTest, flushingTheSessionDropsTheCookiesWithoutADate) {
    const QString url = QStringLiteral("http://utils.flush.test/");
    Control::SetCookie(url, QStringLiteral("session"), QStringLiteral("1"));
    Control::SetCookie(url, QStringLiteral("remembered"), QStringLiteral("2; max-age=3600"));
    Control::FlushIESession();
    QStringList cookies;
    Control::GetAllCookies(url, cookies);
    EXPECT_EQ(cookies, QStringList{"remembered=2"});
}

TEST(clInternetUtilsTest, theCacheUtilitiesFindNothing) {
    QStringList list{QStringLiteral("left over")};
    Control::EnumIECacheEntries(list);
    EXPECT_TRUE(list.isEmpty());

    list = QStringList{QStringLiteral("left over")};
    Control::GetIECacheEntryHeader(QStringLiteral("http://127.0.0.1/page.html"), list);
    EXPECT_TRUE(list.isEmpty());

    TclMemoryStream stream;
    EXPECT_FALSE(Control::GetIECacheFile(QStringLiteral("http://127.0.0.1/page.html"), &stream));
    EXPECT_EQ(stream.Size(), 0);
}

class clInternetUtilsFtpTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FtpTestServer::isAvailable())
            GTEST_SKIP() << FtpTestServer::missingMessage().toStdString();
        ASSERT_TRUE(FServer.isRunning()) << FServer.error().toStdString();
        const QDir root(FServer.rootFolder());
        ASSERT_TRUE(root.mkpath(QStringLiteral("专辑/disc 2")));
        writeFile(QStringLiteral("专辑/01 开始.mp3"), 1234,
                  QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), QTimeZone::utc()));
        writeFile(QStringLiteral("专辑/02.mp3"), 20,
                  QDateTime(QDate(2022, 1, 2), QTime(3, 4, 5), QTimeZone::utc()));
        FControl.SetPassiveFTPMode(true);
    }

    void writeFile(const QString &name, qint64 size, const QDateTime &modified) {
        QFile file(QDir(FServer.rootFolder()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(size, 'x')), size);
        ASSERT_TRUE(file.flush()); // a write still buffered would stamp the file again at its close
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }

    // The album folder's URL, with the given user information ("" for none).
    QString albumUrl(const QString &userInfo = QString()) const {
        const QString credentials = userInfo.isEmpty() ? QString() : userInfo + QLatin1Char('@');
        return QStringLiteral("ftp://") + credentials + QStringLiteral("127.0.0.1:") +
               QString::number(FServer.port()) + QStringLiteral("/%E4%B8%93%E8%BE%91"); // "专辑"
    }

    FtpTestServer FServer;
    TclMultiDownLoader FControl;
};

TEST_F(clInternetUtilsFtpTest, theNamesOfAFolderWithTheCredentialsOfTheArgumentsOrOfTheUrl) {
    const QStringList expected{QStringLiteral("01 开始.mp3"), QStringLiteral("02.mp3"),
                               QStringLiteral("disc 2")};
    const QString userInfo = FServer.userName() + QLatin1Char(':') + FServer.password();
    const struct {
        const char *how;
        QString url;
        QString user;
        QString password;
        bool passive;
    } cases[] = {
        {"arguments, passive", albumUrl(), FServer.userName(), FServer.password(), true},
        {"arguments, active", albumUrl() + QLatin1Char('/'), FServer.userName(), FServer.password(), false},
        {"from the URL", albumUrl(userInfo), {}, {}, true},
        {"the arguments win", albumUrl(QStringLiteral("nobody:wrong")), FServer.userName(),
         FServer.password(), true},
        {"anonymous", albumUrl(), {}, {}, true},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.how);
        FControl.SetPassiveFTPMode(testCase.passive);
        QStringList names{QStringLiteral("left over")};
        FControl.GetFtpDirList(testCase.url, testCase.user, testCase.password, names, false);
        EXPECT_EQ(sorted(names), expected);
    }
}

TEST_F(clInternetUtilsFtpTest, detailsGiveTimeSizeOrFolderAndName) {
    QStringList lines;
    FControl.GetFtpDirList(albumUrl(), FServer.userName(), FServer.password(), lines, true);
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('|')).toStdString();
    lines.sort();
    EXPECT_EQ(lines[0], QStringLiteral("2021-03-04 05:06:07\t1234\t01 开始.mp3"));
    EXPECT_EQ(lines[1], QStringLiteral("2022-01-02 03:04:05\t20\t02.mp3"));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("\t<DIR>\tdisc 2"))) << lines[2].toStdString();
}

TEST_F(clInternetUtilsFtpTest, anEmptyFolderGivesAnEmptyList) {
    QStringList names{QStringLiteral("left over")};
    FControl.GetFtpDirList(albumUrl() + QStringLiteral("/disc%202"), {}, {}, names, false);
    EXPECT_TRUE(names.isEmpty());
}

TEST_F(clInternetUtilsFtpTest, failuresRaiseTheLayersError) {
    const struct {
        const char *what;
        QString url;
        QString password;
        quint32 code;
    } cases[] = {
        {"wrong password", albumUrl(), QStringLiteral("wrong"), ERROR_INTERNET_LOGIN_FAILURE},
        {"missing folder", albumUrl() + QStringLiteral("/none"), FServer.password(),
         ERROR_INTERNET_EXTENDED_ERROR},
        {"not FTP", QStringLiteral("http://127.0.0.1/"), FServer.password(),
         ERROR_INTERNET_UNRECOGNIZED_SCHEME},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.what);
        QStringList names;
        EXPECT_EQ(raisedCode([&] {
                      FControl.GetFtpDirList(testCase.url, FServer.userName(), testCase.password, names,
                                             false);
                  }),
                  static_cast<qint32>(testCase.code));
    }
}

} // namespace
