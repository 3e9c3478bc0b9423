// The files the package installs for the desktop and for man, checked by the tools that read them.

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

const QString packagingFolder = QStringLiteral(TEST_SOURCE_DIR "/../packaging");

struct ToolRun {
    int exitCode = -1;
    QString output; // standard output and error
};

// Runs the tool with the environment given; nothing when the tool is not installed.
std::optional<ToolRun> runTool(const QString &ATool, const QStringList &AArguments,
                               const QProcessEnvironment &AEnvironment) {
    const QString program = QStandardPaths::findExecutable(ATool);
    if (program.isEmpty())
        return std::nullopt;
    QProcess process;
    process.setProcessEnvironment(AEnvironment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, AArguments);
    if (!process.waitForFinished(120000))
        return ToolRun{};
    return ToolRun{process.exitCode(), QString::fromUtf8(process.readAll())};
}

TEST(InstalledFilesTest, manualPagesRenderWithoutWarningsInThePlainCLocale) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANGUAGE", "MANPAGER", "PAGER"})
        environment.remove(name);
    environment.insert("LANG", "C");
    environment.insert("MANWIDTH", "80");
    for (const char *page : {"vortlane.1", "vortlane-cli.1"}) {
        SCOPED_TRACE(page);
        // Rendered to nothing but the warnings.
        const std::optional<ToolRun> rendered =
            runTool("groff", {"-ww", "-man", "-Tascii", "-z", packagingFolder + "/man/" + page}, environment);
        if (!rendered)
            GTEST_SKIP() << "groff is not installed";
        EXPECT_EQ(rendered->exitCode, 0);
        EXPECT_EQ(rendered->output, QString());
    }
}

TEST(InstalledFilesTest, theMenuEntryValidatesWithoutAHint) {
    const std::optional<ToolRun> validated =
        runTool("desktop-file-validate", {packagingFolder + "/com.vortlane.AlbumDownloader.desktop"},
                QProcessEnvironment::systemEnvironment());
    if (!validated)
        GTEST_SKIP() << "desktop-file-validate is not installed";
    EXPECT_EQ(validated->exitCode, 0);
    EXPECT_EQ(validated->output, QString());
}

} // namespace
