// InternetQueryOption and InternetSetOption.

#include "clWinInet.h"

#include "clWinInetCopy_p.h"
#include "clWinInetErrors_p.h"
#include "clWinInetRequest_p.h"

#include <algorithm>
#include <atomic>
#include <cstring>

using namespace wininet;

namespace {

// Stored for the caller only: every request runs on its own connection.
std::atomic<quint32> maxConnectionsPerServer{2};
std::atomic<quint32> maxConnectionsPer10Server{4};

std::atomic<quint32> *connectionLimit(quint32 AOption) {
    return AOption == INTERNET_OPTION_MAX_CONNS_PER_SERVER ? &maxConnectionsPerServer
                                                           : &maxConnectionsPer10Server;
}

bool isConnectionLimit(quint32 AOption) {
    return AOption == INTERNET_OPTION_MAX_CONNS_PER_SERVER ||
           AOption == INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER;
}

// The text options of a request: user and password of the server and of the proxy.
std::string *textOption(RequestOptions &AOptions, quint32 AOption) {
    switch (AOption) {
    case INTERNET_OPTION_USERNAME:
        return &AOptions.user;
    case INTERNET_OPTION_PASSWORD:
        return &AOptions.password;
    case INTERNET_OPTION_PROXY_USERNAME:
        return &AOptions.proxyUser;
    case INTERNET_OPTION_PROXY_PASSWORD:
        return &AOptions.proxyPassword;
    default:
        return nullptr;
    }
}

bool readNumber(const void *ABuffer, quint32 ALength, quint32 &AValue) {
    if (!ABuffer || ALength < sizeof(AValue))
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(&AValue, ABuffer, sizeof(AValue));
    return true;
}

bool isRequestOption(quint32 AOption) {
    return AOption == INTERNET_OPTION_SECURITY_FLAGS || AOption == INTERNET_OPTION_HTTP_DECODING ||
           AOption == INTERNET_OPTION_CLIENT_CERT_CONTEXT || AOption == INTERNET_OPTION_USERNAME ||
           AOption == INTERNET_OPTION_PASSWORD || AOption == INTERNET_OPTION_PROXY_USERNAME ||
           AOption == INTERNET_OPTION_PROXY_PASSWORD;
}

} // namespace

bool InternetQueryOption(HINTERNET hInternet, quint32 dwOption, void *lpBuffer, quint32 *lpdwBufferLength) {
    if (isConnectionLimit(dwOption))
        return copyNumber(connectionLimit(dwOption)->load(), lpBuffer, lpdwBufferLength);
    const bool isUrl = dwOption == INTERNET_OPTION_URL;
    if ((!isRequestOption(dwOption) && !isUrl) || dwOption == INTERNET_OPTION_CLIENT_CERT_CONTEXT)
        return fail(ERROR_INTERNET_INVALID_OPTION);
    auto request = findHandle<Request>(hInternet, {hkRequest});
    if (!request)
        return false;
    if (isUrl)
        return copyText(request->url(), lpBuffer, lpdwBufferLength);
    RequestOptions &options = request->options();
    if (dwOption == INTERNET_OPTION_SECURITY_FLAGS)
        return copyNumber(options.securityFlags, lpBuffer, lpdwBufferLength);
    if (dwOption == INTERNET_OPTION_HTTP_DECODING)
        return copyNumber(options.decoding ? 1 : 0, lpBuffer, lpdwBufferLength);
    return copyText(*textOption(options, dwOption), lpBuffer, lpdwBufferLength);
}

bool InternetSetOption(HINTERNET hInternet, quint32 dwOption, const void *lpBuffer, quint32 dwBufferLength) {
    if (isConnectionLimit(dwOption)) {
        quint32 limit = 0;
        if (!readNumber(lpBuffer, dwBufferLength, limit))
            return false;
        if (limit == 0)
            return fail(ERROR_INVALID_PARAMETER);
        connectionLimit(dwOption)->store(limit);
        return true;
    }
    if (dwOption == INTERNET_OPTION_END_BROWSER_SESSION && !hInternet)
        return InternetEndBrowserSession();
    if (!isRequestOption(dwOption))
        return fail(ERROR_INTERNET_INVALID_OPTION);
    auto request = findHandle<Request>(hInternet, {hkRequest});
    if (!request)
        return false;
    RequestOptions &options = request->options();
    switch (dwOption) {
    case INTERNET_OPTION_SECURITY_FLAGS:
        return readNumber(lpBuffer, dwBufferLength, options.securityFlags);
    case INTERNET_OPTION_HTTP_DECODING: {
        if (!lpBuffer || dwBufferLength == 0)
            return fail(ERROR_INSUFFICIENT_BUFFER);
        const auto *bytes = static_cast<const unsigned char *>(lpBuffer);
        options.decoding =
            std::any_of(bytes, bytes + std::min<quint32>(dwBufferLength, 4), [](auto b) { return b; });
        return true;
    }
    case INTERNET_OPTION_CLIENT_CERT_CONTEXT:
        if (!lpBuffer || dwBufferLength == 0)
            options.clientCertificate.reset();
        else
            options.clientCertificate = *static_cast<const INTERNET_CLIENT_CERTIFICATE *>(lpBuffer);
        return true;
    default:
        // Texts are taken up to their zero: a length counted in UTF-16 units would cut a UTF-8 text short.
        *textOption(options, dwOption) =
            lpBuffer && dwBufferLength > 0 ? static_cast<const char *>(lpBuffer) : "";
        return true;
    }
}
