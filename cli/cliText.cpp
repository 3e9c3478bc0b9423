/*
 * Writes single lines as UTF-8 and flushes after each, emptying standard output before an error
 * line so the two appear in order.
 */
#include "cliText.h"

#include <cstdio>

namespace {

void writeLine(FILE *AStream, const QString &AText) {
    const QByteArray bytes = AText.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), AStream);
    std::fflush(AStream);
}

} // namespace

void PrintLine(const QString &AText) {
    writeLine(stdout, AText);
}

void PrintErrorLine(const QString &AText) {
    std::fflush(stdout);
    writeLine(stderr, AText);
}
