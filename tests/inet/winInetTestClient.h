#pragma once
// Small helpers for the tests of the internet layer: owned handles and whole-body reads.

#include "inet/clWinInet.h"

#include <memory>
#include <string>
#include <vector>

struct InternetHandleCloser {
    void operator()(void *handle) const { InternetCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;

struct HttpRequestHandles {
    InternetHandle session;
    InternetHandle connection;
    InternetHandle request;
};

// A session, a connection to the host and an open GET request of the path.
inline HttpRequestHandles openHttpRequest(int port, const std::string &path,
                                          quint32 flags = INTERNET_FLAG_RELOAD,
                                          const std::string &host = "127.0.0.1") {
    HttpRequestHandles handles;
    handles.session.reset(InternetOpen("vortlane-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    handles.connection.reset(InternetConnect(handles.session.get(), host.c_str(),
                                             static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                             INTERNET_SERVICE_HTTP, 0, 0));
    handles.request.reset(
        HttpOpenRequest(handles.connection.get(), "GET", path.c_str(), nullptr, nullptr, nullptr, flags, 0));
    return handles;
}

// Reads the body to its end in blocks of the given size; false (with the bytes read so far) on a failure.
inline bool readWholeBody(HINTERNET file, std::string &body, quint32 blockSize = 8192) {
    std::vector<char> block(blockSize);
    for (;;) {
        quint32 read = 0;
        if (!InternetReadFile(file, block.data(), blockSize, &read))
            return false;
        if (read == 0)
            return true;
        body.append(block.data(), read);
    }
}

// A text query of HttpQueryInfo through the length protocol; empty when it fails.
inline std::string queryText(HINTERNET request, quint32 infoLevel) {
    quint32 length = 0;
    if (HttpQueryInfo(request, infoLevel, nullptr, &length, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return {};
    std::string text(length, '\0');
    if (!HttpQueryInfo(request, infoLevel, text.data(), &length, nullptr))
        return {};
    text.resize(length);
    return text;
}
