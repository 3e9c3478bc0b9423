#include "app/defaultDownloadFolder.h"
#include "app/qtPrinters.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A home of the test's own, so that the music folder is one the test may create.
class DefaultDownloadFolderTest : public ::testing::Test {
protected:
    DefaultDownloadFolderTest() : FOldHome(qgetenv("HOME")), FOldConfig(qgetenv("XDG_CONFIG_HOME")) {
        qputenv("HOME", QFile::encodeName(home.path()));
        qunsetenv("XDG_CONFIG_HOME");
    }
    ~DefaultDownloadFolderTest() override {
        qputenv("HOME", FOldHome);
        if (FOldConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", FOldConfig);
    }

    QTemporaryDir home;
    QTemporaryDir executableFolder;

private:
    QByteArray FOldHome, FOldConfig;
};

TEST_F(DefaultDownloadFolderTest, aWritableExecutableFolderStaysTheFolder) {
    EXPECT_EQ(DefaultDownloadFolder(executableFolder.path()), executableFolder.path() + "/");
    EXPECT_FALSE(QFileInfo::exists(home.filePath("Music"))) << "nothing created";
    EXPECT_EQ(QDir(executableFolder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList())
        << "the probe leaves nothing behind";
}

TEST_F(DefaultDownloadFolderTest, anExecutableFolderThatTakesNoFilesGivesTheMusicFolderCreated) {
    // /proc refuses new files even to root; a folder that is not there takes none either.
    for (const QString &unwritable : {QStringLiteral("/proc"), executableFolder.filePath("gone")}) {
        SCOPED_TRACE(qPrintable(unwritable));
        QDir(home.path()).rmdir("Music");
        EXPECT_EQ(DefaultDownloadFolder(unwritable), home.filePath("Music") + "/");
        EXPECT_TRUE(QFileInfo(home.filePath("Music")).isDir());
    }
}

} // namespace
