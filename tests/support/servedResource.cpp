/*
 * Parses a Range value of one range with an explicit start; comparing the positions with each
 * other and with the resource's size is left to the caller.
 */
#include "servedResource.h"

#include <exception>

bool parseByteRange(const std::string &AValue, qint64 &AFirst, qint64 &ALast) {
    const std::string prefix = "bytes=";
    if (AValue.rfind(prefix, 0) != 0)
        return false;
    const size_t dash = AValue.find('-', prefix.size());
    if (dash == std::string::npos || dash == prefix.size())
        return false;
    try {
        size_t used = 0;
        const std::string first = AValue.substr(prefix.size(), dash - prefix.size());
        AFirst = std::stoll(first, &used);
        if (used != first.size())
            return false;
        const std::string last = AValue.substr(dash + 1);
        ALast = last.empty() ? -1 : std::stoll(last, &used);
        // In "bytes=0-4,6-9" stoll stops at the comma, after one of five characters, so a list is
        // refused.
        return last.empty() || used == last.size();
    } catch (const std::exception &) {
        return false;
    }
}
