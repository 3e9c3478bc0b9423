// The HTTP operations of the layer.

#include "clWinInet.h"

#include "clWinInetCopy_p.h"
#include "clWinInetErrors_p.h"
#include "clWinInetRequest_p.h"

#include <cstring>
#include <string>

using namespace wininet;

namespace {

// A negative length means zero-terminated text. Otherwise exactly that many bytes are taken, zeros
// included, and the view points into the caller's buffer, which must outlive it.
std::string_view headerText(const char *AHeaders, qint32 ALength) {
    if (!AHeaders)
        return {};
    return ALength < 0 ? std::string_view(AHeaders)
                       : std::string_view(AHeaders, static_cast<size_t>(ALength));
}

// The bytes are read as unsigned: where char is signed, the bytes of a UTF-8 letter would be
// negative and count as below 0x20. A tab is refused too.
bool hasControlCharacter(std::string_view AText) {
    for (unsigned char c : AText)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

std::shared_ptr<Request> findRequest(HINTERNET AValue) {
    return findHandle<Request>(AValue, {hkRequest});
}

// Guards the calls that read the answer. A null return has its last error set already, by the
// look-up or by the state check here, so callers just return.
std::shared_ptr<Request> findAnsweredRequest(HINTERNET AValue) {
    auto request = findRequest(AValue);
    if (request && !request->answered()) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return nullptr;
    }
    return request;
}

} // namespace

// Builds the request and enters it in the table; sending is left to HttpSendRequest. The unnamed
// parameters are accepted and ignored.
HINTERNET HttpOpenRequest(HINTERNET hConnect, const char *lpszVerb, const char *lpszObjectName, const char *,
                          const char *, const char **, quint32 dwFlags, quintptr dwContext) {
    auto connection = findHandle<Connection>(hConnect, {hkConnection});
    if (!connection)
        return nullptr;
    if (connection->service() != INTERNET_SERVICE_HTTP) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    const std::string verb = lpszVerb && *lpszVerb ? lpszVerb : "GET";
    std::string objectName = lpszObjectName ? lpszObjectName : "";
    // The verb and the path end up in the request line: nothing may break out of it.
    if (hasControlCharacter(verb) || verb.find(' ') != std::string::npos || hasControlCharacter(objectName)) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    // "a/b" becomes "/a/b" and an empty name becomes "/".
    if (objectName.empty() || objectName.front() != '/')
        objectName.insert(objectName.begin(), '/');
    auto request = std::make_shared<Request>(connection, verb, objectName, dwFlags, dwContext);
    // Checked before the table is touched, so an object that failed to set itself up never gets a
    // handle value.
    if (!request->valid()) {
        SetLastError(ERROR_INTERNET_OUT_OF_HANDLES);
        return nullptr;
    }
    // Null when the connection was closed since the look-up above; the request is then freed on
    // return, as nothing else holds it.
    return HandleTable::add(request);
}

bool HttpAddRequestHeaders(HINTERNET hRequest, const char *lpszHeaders, qint32 dwHeadersLength,
                           quint32 dwModifiers) {
    auto request = findRequest(hRequest);
    if (!request)
        return false;
    const std::string_view text = headerText(lpszHeaders, dwHeadersLength);
    for (size_t at = 0; at < text.size(); ++at) // header injection: a line may only end in CR LF
        if ((text[at] == '\r' && (at + 1 == text.size() || text[at + 1] != '\n')) || text[at] == '\0')
            return fail(ERROR_INVALID_PARAMETER);
    return request->addHeaders(text, dwModifiers);
}

bool HttpSendRequest(HINTERNET hRequest, const char *lpszHeaders, qint32 dwHeadersLength,
                     const void *lpOptional, quint32 dwOptionalLength) {
    auto request = findRequest(hRequest);
    if (!request)
        return false;
    const std::string_view headers = headerText(lpszHeaders, dwHeadersLength);
    // Going through the public call gives these headers the same line check. It also looks the
    // handle up again, so one closed in between ends the call before anything is sent. The last
    // error is already set there.
    if (!headers.empty() &&
        !HttpAddRequestHeaders(hRequest, lpszHeaders, dwHeadersLength, HTTP_ADDREQ_FLAG_ADD))
        return false;
    const quint32 error = request->send(lpOptional, dwOptionalLength);
    return error ? fail(error) : true;
}

bool HttpQueryInfo(HINTERNET hRequest, quint32 dwInfoLevel, void *lpBuffer, quint32 *lpdwBufferLength,
                   quint32 *lpdwIndex) {
    auto request = findAnsweredRequest(hRequest);
    if (!request)
        return false;
    // Reset before the level is examined, so it reads 0 even when the query then fails.
    if (lpdwIndex)
        *lpdwIndex = 0;
    // The number flag is split off so that the switch sees the bare level. It changes the status
    // code only: 404 is copied as a number with it and as the text "404" without; the text levels
    // ignore it.
    const quint32 level = dwInfoLevel & ~HTTP_QUERY_FLAG_NUMBER;
    const bool asNumber = dwInfoLevel & HTTP_QUERY_FLAG_NUMBER;
    switch (level) {
    case HTTP_QUERY_STATUS_CODE:
        return asNumber ? copyNumber(request->statusCode(), lpBuffer, lpdwBufferLength)
                        : copyText(std::to_string(request->statusCode()), lpBuffer, lpdwBufferLength);
    case HTTP_QUERY_STATUS_TEXT:
        return copyText(request->statusText(), lpBuffer, lpdwBufferLength);
    case HTTP_QUERY_RAW_HEADERS_CRLF:
        return copyText(request->rawHeaders(), lpBuffer, lpdwBufferLength);
    default:
        return fail(ERROR_HTTP_HEADER_NOT_FOUND);
    }
}

// Tells the caller the full size of a body whose server declares ranges, in the form of a seek to
// its end.
quint32 InternetSetFilePointer(HINTERNET hFile, qint32 lDistanceToMove, qint32 *lpDistanceToMoveHigh,
                               quint32 dwMoveMethod, quintptr) {
    auto request = findAnsweredRequest(hFile);
    if (!request)
        return INVALID_SET_FILE_POINTER;
    // Only the probe is offered: the read position never moves, so the body still reads from its start.
    const bool movesNowhere = lDistanceToMove == 0 && (!lpDistanceToMoveHigh || *lpDistanceToMoveHigh == 0);
    // A negative content length means the size is unknown, so there is no end position to report.
    // The high word counts as part of the distance: a low word of 0 with a high word of 1 would be
    // a real move and is refused.
    if (dwMoveMethod != FILE_END || !movesNowhere || !request->declaresRanges() ||
        request->contentLength() < 0) {
        fail(ERROR_INTERNET_INVALID_OPERATION);
        return INVALID_SET_FILE_POINTER;
    }
    // The position is 64 bits wide; a low word equal to INVALID_SET_FILE_POINTER is a real position, which
    // the caller tells from a failure by the cleared last error.
    const auto position = static_cast<quint64>(request->contentLength());
    // A length of 5000000000 gives high 1 and a returned low word of 705032704. A caller that
    // passes no high word gets the low one alone.
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = static_cast<qint32>(position >> 32);
    // The error of an earlier call would otherwise linger and make a length of 4294967295, whose
    // low word is all ones, look like a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<quint32>(position);
}
