// The rename that gives a finished download its name, on file systems with and without the no-replace rename
// and hard links. This program stands in for the system's renameat2 and link, so that it can also take the
// part of a file system that has neither (a shared folder, some FUSE and network file systems).

#include "album/renameNoReplace.h"

#include "support/testFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace {

// While set, renameat2 refuses every flag and link every file, as such a file system does.
std::atomic<bool> withoutNoReplaceNorLinks{false};

template <class TFunction> TFunction systemFunction(const char *AName) {
    return reinterpret_cast<TFunction>(dlsym(RTLD_NEXT, AName));
}

} // namespace

extern "C" int renameat2(int AFromFolder, const char *AFrom, int AToFolder, const char *ATo,
                         unsigned int AFlags) noexcept {
    if (withoutNoReplaceNorLinks && AFlags != 0) {
        errno = EINVAL;
        return -1;
    }
    static const auto system =
        systemFunction<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    return system(AFromFolder, AFrom, AToFolder, ATo, AFlags);
}

extern "C" int link(const char *AFrom, const char *ATo) noexcept {
    if (withoutNoReplaceNorLinks) {
        errno = EPERM;
        return -1;
    }
    static const auto system = systemFunction<int (*)(const char *, const char *)>("link");
    return system(AFrom, ATo);
}

namespace {

// What lies at the finished name before the rename.
enum TTarget { tgNothing, tgFile, tgDanglingLink, tgLinkToFile, tgFolder };

struct RenameCase {
    const char *name;
    bool withoutNoReplaceNorLinks;
    TTarget target;
    bool sourceExists;
    TRenameOutcome outcome;
};

class RenameNoReplaceTest : public ::testing::TestWithParam<RenameCase> {
protected:
    void TearDown() override { withoutNoReplaceNorLinks = false; }
};

} // namespace

TEST_P(RenameNoReplaceTest, RenamesOnlyWhereNothingIsAndLeavesWhatIsThereAsItWas) {
    const RenameCase &param = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString source = folder.filePath(QStringLiteral("曲目.mp3.vdl"));
    const QString target = folder.filePath(QStringLiteral("曲目.mp3"));
    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere"));
    const QByteArray downloaded("the downloaded track");
    const QByteArray stranger("a file this download did not make");
    if (param.sourceExists)
        writeFileContent(source, downloaded);
    switch (param.target) {
    case tgNothing:
        break;
    case tgFile:
        writeFileContent(target, stranger);
        break;
    case tgDanglingLink:
        ASSERT_TRUE(QFile::link(elsewhere, target));
        break;
    case tgLinkToFile:
        writeFileContent(elsewhere, stranger);
        ASSERT_TRUE(QFile::link(elsewhere, target));
        break;
    case tgFolder:
        ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("曲目.mp3")));
        break;
    }

    withoutNoReplaceNorLinks = param.withoutNoReplaceNorLinks;
    QString error;
    const TRenameOutcome outcome = RenameNoReplace(source, target, error);
    withoutNoReplaceNorLinks = false;

    EXPECT_EQ(outcome, param.outcome) << error.toStdString();
    EXPECT_EQ(error.isEmpty(), outcome != rnFailed) << error.toStdString();
    const QFileInfo targetInfo(target);
    switch (param.target) {
    case tgNothing:
        // A failed rename leaves no name behind it.
        EXPECT_EQ(QFileInfo::exists(target), outcome == rnRenamed);
        if (outcome == rnRenamed) {
            EXPECT_EQ(contentOf(target), downloaded);
        }
        break;
    case tgFile:
        EXPECT_EQ(contentOf(target), stranger);
        break;
    case tgDanglingLink:
        EXPECT_TRUE(targetInfo.isSymLink());
        EXPECT_FALSE(QFileInfo::exists(elsewhere)) << "nothing is made through the link";
        break;
    case tgLinkToFile:
        EXPECT_TRUE(targetInfo.isSymLink());
        EXPECT_EQ(contentOf(elsewhere), stranger);
        break;
    case tgFolder:
        EXPECT_TRUE(targetInfo.isDir());
        break;
    }
    // The downloaded data stays under its temporary name unless it has its finished one.
    if (param.sourceExists) {
        EXPECT_EQ(contentOf(source), outcome == rnRenamed ? QByteArray("missing") : downloaded);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenameNoReplaceTest,
    ::testing::Values(
        RenameCase{"FreeName", false, tgNothing, true, rnRenamed},
        RenameCase{"ExistingFile", false, tgFile, true, rnTargetExists},
        RenameCase{"DanglingLink", false, tgDanglingLink, true, rnTargetExists},
        RenameCase{"LinkToAFile", false, tgLinkToFile, true, rnTargetExists},
        RenameCase{"Folder", false, tgFolder, true, rnTargetExists},
        RenameCase{"MissingSource", false, tgNothing, false, rnFailed},
        RenameCase{"FreeNameWithoutNoReplaceNorLinks", true, tgNothing, true, rnRenamed},
        RenameCase{"ExistingFileWithoutNoReplaceNorLinks", true, tgFile, true, rnTargetExists},
        RenameCase{"DanglingLinkWithoutNoReplaceNorLinks", true, tgDanglingLink, true, rnTargetExists},
        RenameCase{"LinkToAFileWithoutNoReplaceNorLinks", true, tgLinkToFile, true, rnTargetExists},
        RenameCase{"FolderWithoutNoReplaceNorLinks", true, tgFolder, true, rnTargetExists},
        RenameCase{"MissingSourceWithoutNoReplaceNorLinks", true, tgNothing, false, rnFailed}),
    [](const ::testing::TestParamInfo<RenameCase> &AInfo) { return std::string(AInfo.param.name); });
