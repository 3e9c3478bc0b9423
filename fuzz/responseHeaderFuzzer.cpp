// The answer-header reader on any header lines, including folded, repeated and several answers' lines.

#include "httpkit/clHttpResponseHeader.h"

#include "fuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
    const QStringList lines = fuzzLines(AData, ASize);
    TclHttpResponseHeader header(lines);
    (void)header.StatusLine();
    // Field names come from the input itself, so the lookups also meet fields that are there; a
    // line without a colon serves whole as the name.
    for (const QString &line : lines) {
        const QString name = line.section(QLatin1Char(':'), 0, 0);
        (void)header.HasField(name);
        (void)header.FieldValue(name);
    }
    // A value with white space left at either end trips the check; an empty one passes.
    for (const QString &value : {header.ContentLength(), header.ContentType(), header.LastModified(),
                                 header.Date(), header.AcceptRanges(), header.ContentDisposition(),
                                 header.ContentEncoding(), header.ContentRange()})
        fuzzCheck(value == value.trimmed());
    return 0;
}
