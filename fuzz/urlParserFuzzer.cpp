// The URL parser on any text: a refused URL leaves every part empty, a parsed one has its text.

#include "httpkit/clUrlParser.h"

#include "fuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
    TclUrlParser parser;
    if (!parser.Parse(fuzzText(AData, ASize))) {
        fuzzCheck(parser.AbsoluteUri().isEmpty() && parser.Host().isEmpty() && parser.Path().isEmpty());
        return 0;
    }
    fuzzCheck(!parser.AbsoluteUri().isEmpty());
    (void)parser.AbsolutePath();
    return 0;
}
