#pragma once
// Small text helpers of the internet layer's own files.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace wininet {

// ASCII letters in lower case; host names, schemes and protocol keywords compare that way.
inline std::string lowerCase(std::string_view AText) {
    std::string lower(AText);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return lower;
}

} // namespace wininet
