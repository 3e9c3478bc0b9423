// The HTTP-date routine on any text: a date, or 0; never a value that is not a number.

#include "httpkit/clHttpDate.h"

#include "fuzzInput.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
    const TDateTime date = HttpDateToLocalDateTime(fuzzText(AData, ASize));
    fuzzCheck(std::isfinite(date));
    return 0;
}
