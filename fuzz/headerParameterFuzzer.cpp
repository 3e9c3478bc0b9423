// The header parameter reader on any value, its first line naming the parameter, and the file name made of
// what it finds: whatever a server sends, the name stays a plain name inside the folder.

#include "httpkit/clHeaderParameter.h"

#include "fuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
    const QString input = fuzzText(AData, ASize);
    const qsizetype lineEnd = input.indexOf(QLatin1Char('\n'));
    const QString name = lineEnd < 0 ? QStringLiteral("filename") : input.left(lineEnd);
    const QString value = HeaderParameter(input.mid(lineEnd + 1), name);
    for (const QString &candidate : {value, input}) {
        const QString fileName = PlainFileName(candidate);
        fuzzCheck(!fileName.contains(QLatin1Char('/')) && !fileName.contains(QLatin1Char('\\')));
        fuzzCheck(fileName != QStringLiteral(".") && fileName != QStringLiteral(".."));
        fuzzCheck(fileName.toUtf8().size() <= 255);
    }
    return 0;
}
