// Library start-up, the session and connection handles, closing, reading and the status callback.

#include "clWinInet.h"

#include "clWinInetErrors_p.h"
#include "clWinInetTransfer_p.h"

#include <curl/curl.h>

#include <mutex>
#include <string_view>

using namespace wininet;

namespace {

// libcurl's global start-up is not thread-safe; every handle derives from a session, so this is its one door.
bool startLibrary() {
    // Concurrent first callers wait in call_once until the start-up has finished, so none reads
    // started too early. The outcome is kept: after a failed start-up libcurl is not tried again,
    // and every later InternetOpen of the process fails.
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK; });
    return started;
}

// A host name that could change the meaning of the URL built from it is refused.
bool isPlainHostName(std::string_view AHost) {
    if (AHost.empty())
        return false;
    // The bytes are taken as unsigned: where char is signed, the bytes of a UTF-8 name above 0x7f
    // would be negative and fall under the test for control characters and blanks. "a/b" is
    // refused because the slash would end the host part, "a@b" because "a" would be read as a user
    // name.
    for (unsigned char c : AHost)
        if (c <= ' ' || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\')
            return false;
    return true;
}

} // namespace

HINTERNET InternetOpen(const char *lpszAgent, quint32 dwAccessType, const char *lpszProxy,
                       const char *lpszProxyBypass, quint32) {
    if (!startLibrary()) {
        SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
        return nullptr;
    }
    if (dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG && dwAccessType != INTERNET_OPEN_TYPE_DIRECT &&
        dwAccessType != INTERNET_OPEN_TYPE_PROXY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A null agent becomes an empty text, while the two proxy texts are handed on as they came,
    // null included.
    return HandleTable::add(
        std::make_shared<Session>(lpszAgent ? lpszAgent : "", dwAccessType, lpszProxy, lpszProxyBypass));
}

HINTERNET InternetConnect(HINTERNET hInternet, const char *lpszServerName, INTERNET_PORT nServerPort,
                          const char *lpszUserName, const char *lpszPassword, quint32 dwService,
                          quint32 dwFlags, quintptr dwContext) {
    auto session = findHandle<Session>(hInternet, {hkSession});
    if (!session)
        return nullptr;
    if (dwService != INTERNET_SERVICE_HTTP && dwService != INTERNET_SERVICE_FTP) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The null test has to come first, as a string_view cannot be made from a null pointer.
    if (!lpszServerName || !isPlainHostName(lpszServerName)) {
        SetLastError(ERROR_INTERNET_NAME_NOT_RESOLVED);
        return nullptr;
    }
    // Port 0 asks for the service's default: 21 for FTP, 80 for HTTP. dwFlags plays no part in
    // this choice, so 443 has to be asked for by number.
    if (nServerPort == 0)
        nServerPort =
            dwService == INTERNET_SERVICE_FTP ? INTERNET_DEFAULT_FTP_PORT : INTERNET_DEFAULT_HTTP_PORT;
    return HandleTable::add(
        std::make_shared<Connection>(session, lpszServerName, nServerPort, lpszUserName ? lpszUserName : "",
                                     lpszPassword ? lpszPassword : "", dwService, dwFlags, dwContext));
}

bool InternetCloseHandle(HINTERNET hInternet) {
    // The handles leave the table before any callback runs. An empty result means the value was
    // not in the table, as on a second close.
    const auto removed = HandleTable::remove(hInternet);
    if (removed.empty())
        return fail(ERROR_INVALID_HANDLE);
    for (auto handle = removed.rbegin(); handle != removed.rend(); ++handle) {
        // The callback gets the address of this local, so it must copy the value if it needs it
        // after returning.
        const HINTERNET value = (*handle)->value();
        (*handle)->notify(INTERNET_STATUS_HANDLE_CLOSING, &value, sizeof(value));
    }
    return true;
}

INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET hInternet,
                                                   INTERNET_STATUS_CALLBACK lpfnInternetCallback) {
    // A handle of any kind will do here. Failure has its own return value, distinct from null,
    // which is no callback at all.
    auto handle = HandleTable::find(hInternet);
    if (!handle)
        return INTERNET_INVALID_STATUS_CALLBACK;
    return handle->setCallback(lpfnInternetCallback);
}

namespace {

// The transfer of a read: started, with the arguments in order and the count of bytes read at 0; null with
// the last error set otherwise.
std::shared_ptr<TransferHandle> readableTransfer(HINTERNET hFile, void *lpBuffer,
                                                 quint32 dwNumberOfBytesToRead,
                                                 quint32 *lpdwNumberOfBytesRead) {
    auto transfer = findHandle<TransferHandle>(hFile, {hkRequest, hkFtpFile});
    if (!transfer)
        return nullptr;
    // A null buffer passes only with a length of 0; the pointer for the count is always required.
    if (!lpdwNumberOfBytesRead || (!lpBuffer && dwNumberOfBytesToRead > 0)) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *lpdwNumberOfBytesRead = 0;
    // The count is already 0 when this check fails, but the failures above leave the caller's
    // variable untouched.
    if (!transfer->wasStarted()) {
        fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return nullptr;
    }
    return transfer;
}

} // namespace

bool InternetReadFile(HINTERNET hFile, void *lpBuffer, quint32 dwNumberOfBytesToRead,
                      quint32 *lpdwNumberOfBytesRead) {
    const auto transfer = readableTransfer(hFile, lpBuffer, dwNumberOfBytesToRead, lpdwNumberOfBytesRead);
    if (!transfer)
        return false;
    // The count goes out through the reference, and the result is an error code, with 0 for
    // success.
    const quint32 error = transfer->read(lpBuffer, dwNumberOfBytesToRead, *lpdwNumberOfBytesRead);
    return error ? fail(error) : true;
}

bool InternetReadFileNoWait(HINTERNET hFile, void *lpBuffer, quint32 dwNumberOfBytesToRead,
                            quint32 *lpdwNumberOfBytesRead) {
    // Past these checks the call succeeds whatever readArrived gives, so a count of 0 tells
    // nothing about the state of the transfer.
    const auto transfer = readableTransfer(hFile, lpBuffer, dwNumberOfBytesToRead, lpdwNumberOfBytesRead);
    if (!transfer)
        return false;
    *lpdwNumberOfBytesRead = transfer->readArrived(lpBuffer, dwNumberOfBytesToRead);
    return true;
}

quint32 InternetErrorDlg(void *, HINTERNET, quint32, quint32, void **) {
    // The code is the return value itself; the thread's last error stays as it was.
    return ERROR_CANCELLED;
}
