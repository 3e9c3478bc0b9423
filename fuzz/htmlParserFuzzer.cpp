// The tag parser on any page: every tag starts at a "<" of the page, and every value's place lies inside it,
// so that a link rewritten where it stands never writes outside the page.

#include "httpkit/clHtmlParser.h"

#include "fuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
    const QString page = fuzzText(AData, ASize);
    TclHtmlParser parser;
    parser.Parse(page);
    for (const TclHtmlTag &tag : parser.Tags()) {
        fuzzCheck(tag.Pos >= 0 && tag.Pos < page.size() && page[tag.Pos] == QLatin1Char('<'));
        fuzzCheck(tag.Name == tag.Name.toLower());
        for (const TclHtmlAttribute &attribute : tag.Attributes) {
            if (attribute.ValuePos < 0)
                continue;
            fuzzCheck(attribute.ValuePos > tag.Pos && attribute.ValueLength >= 0 &&
                      attribute.ValuePos + attribute.ValueLength <= page.size());
        }
    }
    (void)parser.Frames();
    (void)parser.Links();
    (void)parser.Images();
    return 0;
}
