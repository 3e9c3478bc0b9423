#include "inet/clSystemError_linux.h"

#include <cstring>

std::optional<QString> SystemErrorMessage(int AErrorCode) {
    if (strerrorname_np(AErrorCode) == nullptr)
        return std::nullopt;
    // strerror_r in its GNU form returns the text, which need not be the buffer.
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(AErrorCode, buffer, sizeof buffer));
}
