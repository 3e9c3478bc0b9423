#pragma once
// The buffer-length protocol of the layer's query calls.

#include "clWinInetErrors_p.h"

#include <cstring>
#include <string_view>

namespace wininet {

// Writes a zero-terminated text and sets *ALength to its length without the zero. A null or short buffer
// fails with ERROR_INSUFFICIENT_BUFFER and *ALength set to the bytes needed, the zero included.
inline bool copyText(std::string_view AText, void *ABuffer, quint32 *ALength) {
    if (!ALength)
        return fail(ERROR_INVALID_PARAMETER);
    const auto length = static_cast<quint32>(AText.size());
    if (!ABuffer || *ALength <= length) {
        *ALength = length + 1;
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(ABuffer, AText.data(), length);
    static_cast<char *>(ABuffer)[length] = '\0';
    *ALength = length;
    return true;
}

inline bool copyNumber(quint32 AValue, void *ABuffer, quint32 *ALength) {
    if (!ALength)
        return fail(ERROR_INVALID_PARAMETER);
    if (!ABuffer || *ALength < sizeof(AValue)) {
        *ALength = sizeof(AValue);
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(ABuffer, &AValue, sizeof(AValue));
    *ALength = sizeof(AValue);
    return true;
}

} // namespace wininet
