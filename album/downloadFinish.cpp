#include "downloadFinish.h"

#include "album/downloadQueue.h"
#include "album/fileNameLimit.h"
#include "album/fileNaming.h"
#include "album/renameNoReplace.h"
#include "download/clMultiDownLoader.h"

#include <cerrno>
#include <system_error>

namespace {

constexpr int maxRenameAttempts = 100;

} // namespace

TFinishedFile FinishDownloadFile(TclDownLoadItem *AItem) {
    const QString temporary = AItem->LocalFile();
    const TclDownLoadList &list = AItem->Control()->DownLoadList();
    const int maxNameBytes = MaxFileNameBytes(temporary.left(temporary.lastIndexOf(u'/') + 1));
    TFinishedFile result;
    QString target = WithoutFileNameExtension(temporary);
    // Each try that meets an existing target moves on to a name free a moment ago; only a folder that fills
    // as fast as it is read keeps meeting them.
    for (int attempt = 0; attempt < maxRenameAttempts; ++attempt) {
        switch (RenameNoReplace(temporary, target, result.error)) {
        case rnRenamed:
            AItem->DiscardResumeRecord();
            result.renamed = true;
            result.fileName = target;
            return result;
        case rnFailed:
            // A record of a file that is gone continues nothing.
            if (!IsPathOnDisk(temporary))
                AItem->DiscardResumeRecord();
            return result;
        case rnTargetExists:
            break;
        }
        // The temporary name itself is this item's and stays out of the question.
        const TDownloadFileName free =
            FreeDownloadFileName(temporary, maxNameBytes, [&](const QString &APath) {
                return APath != temporary && IsDownloadNameTaken(list, AItem, APath);
            });
        target = WithoutFileNameExtension(free.localFile);
        result.shownName = free.shownName;
    }
    result.shownName.clear();
    result.error = QString::fromStdString(std::generic_category().message(EEXIST));
    return result;
}
