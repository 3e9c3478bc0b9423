// The file-name rules on any title and play URL (the input's first line is the URL, the rest the title):
// the file always lies directly inside the folder, under a name that fits the limit, also once it is
// numbered because the name is taken.

#include "album/fileNaming.h"

#include "fuzzInput.h"

namespace {

const QString folder = QStringLiteral("/music/");
constexpr int limit = 255;

void checkPlainFileIn(const QString &APath) {
    fuzzCheck(APath.startsWith(folder));
    const QString name = APath.mid(folder.size());
    fuzzCheck(!name.isEmpty() && !name.contains(QLatin1Char('/')));
    fuzzCheck(name != QStringLiteral(".") && name != QStringLiteral(".."));
    fuzzCheck(name.toUtf8().size() <= limit);
    fuzzCheck(name.endsWith(incompleteSuffix));
    const QString finished = WithoutFileNameExtension(name);
    fuzzCheck(!finished.isEmpty() && finished != QStringLiteral(".") && finished != QStringLiteral(".."));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
    const QString input = fuzzText(AData, ASize);
    const qsizetype lineEnd = input.indexOf(QLatin1Char('\n'));
    const QString url = lineEnd < 0 ? QString() : input.left(lineEnd);
    const QString title = input.mid(lineEnd + 1);
    for (const QString &prefix : {QString(), QStringLiteral("007 ")}) {
        const TDownloadFileName name = DownloadFileName(folder, prefix, title, url, limit);
        checkPlainFileIn(name.localFile);
        fuzzCheck(name.localFile.startsWith(folder + name.shownName));
        // The first two numbered names are taken too.
        int taken = 0;
        const TDownloadFileName free =
            FreeDownloadFileName(name.localFile, limit, [&taken](const QString &) { return taken++ < 3; });
        checkPlainFileIn(free.localFile);
        fuzzCheck(free.localFile != name.localFile);
    }
    return 0;
}
