/*
 * Keeps the error state of the layer per thread and turns libcurl and OpenSSL results into the
 * layer's error codes. After a failed transfer, errorFromCurl picks a code from the CURLcode and,
 * where that is too coarse, from the error text, the certificate check's result or the noted
 * client certificate request. It returns the code without storing it; fail or SetLastError stores
 * it for GetLastError, and InternetErrorMessage gives its text. The server's own reply is separate
 * state, written by setLastResponseInfo and read by InternetGetLastResponseInfo. Since all of this
 * state is thread-local, it has to be written and read on the same thread.
 */
#include "clWinInetErrors_p.h"

#include <openssl/x509_vfy.h>

#include <cstring>
#include <utility>

namespace {

// Holds its value until the next fail or SetLastError on this thread. A successful
// InternetGetLastResponseInfo does not reset it, so the value tells something only right after a
// call that reported failure.
thread_local quint32 lastError = ERROR_SUCCESS;
// Written together with lastResponseText, so that code and text describe the same reply. Changing
// lastError leaves the pair alone.
thread_local quint32 lastResponseCode = ERROR_SUCCESS;
thread_local std::string lastResponseText;
// Stays set until noteClientCertificateRequested changes it, so a value left from one transfer
// would also colour the handshake errors of the next one on this thread.
thread_local bool clientCertificateRequested = false;

// Splits libcurl's single verification failure into name, date, issuer and other faults. The
// message is tested first because a name mismatch can come with a chain result that says nothing
// about the name.
quint32 certificateError(CURL *easy, const char *errorBuffer) {
    // libcurl checks the host name itself once the chain passed (waived faults are cleared from the chain's
    // result), so its own message tells the name mismatch apart.
    if (errorBuffer && std::strstr(errorBuffer, "target host name"))
        return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    // 0 is X509_V_OK, so without an easy handle the switch ends in the host-name case.
    long verifyResult = 0;
    if (easy)
        curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    switch (verifyResult) {
    // The chain leads to no issuer that the client knows; a server certificate that signed itself
    // counts here too.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return ERROR_INTERNET_INVALID_CA;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    case X509_V_OK: // the chain was fine, so libcurl's own host-name check refused the peer
    case X509_V_ERR_HOSTNAME_MISMATCH:
        return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    // Any other OpenSSL result, such as a bad signature, gets the general certificate error.
    default:
        return ERROR_INTERNET_SEC_CERT_ERRORS;
    }
}

// A server that insists on a client certificate ends the handshake with an alert: TLS 1.3 has its own for
// that, which comes when the client has already finished its side, with the first read. libcurl reports a
// generic failure, with OpenSSL's text of the alert in the error buffer.
bool certificateRequiredAlert(const char *errorBuffer) {
    // The text names this one alert, so it is proof enough without clientCertificateRequested.
    return errorBuffer && std::strstr(errorBuffer, "alert certificate required");
}

// Before TLS 1.3 the alert is a generic one, which means the missing certificate only after the server
// asked for it.
bool clientCertificateRefused(const char *errorBuffer) {
    // The spaces around the word keep it from matching inside a longer one. For example, "sslv3
    // alert handshake failure" counts as a refused certificate if the server had asked for one;
    // otherwise errorFromCurl reports ERROR_INTERNET_SECURITY_CHANNEL_ERROR.
    return certificateRequiredAlert(errorBuffer) ||
           (clientCertificateRequested && errorBuffer && std::strstr(errorBuffer, " alert "));
}

// libcurl follows only the schemes it is allowed to and names the refused one; any other failure of this
// kind is an answer that is not HTTP (libcurl takes it for HTTP/0.9, which it refuses).
bool redirectSchemeRefused(const char *errorBuffer) {
    // Matches whatever scheme the text names, http included, so the narrower redirectToHttpRefused
    // has to be asked first.
    return errorBuffer && std::strstr(errorBuffer, "not supported or disabled");
}

// Plain http is refused only to a request that began on https.
bool redirectToHttpRefused(const char *errorBuffer) {
    // Both quotes belong to the pattern: they keep "https" or another scheme that merely contains
    // http from matching.
    return errorBuffer && std::strstr(errorBuffer, "\"http\" not supported or disabled");
}

} // namespace

quint32 GetLastError() {
    return lastError;
}

// Serves calls that return something other than bool, such as FindFirstUrlCacheEntry with its null
// handle; bool calls use fail instead.
void SetLastError(quint32 dwErrorCode) {
    lastError = dwErrorCode;
}

// Depends on the code alone and leaves the thread's error state untouched. A code without a case
// yields a null QString, so a caller that shows the text needs its own fallback, such as the
// number.
QString InternetErrorMessage(quint32 dwErrorCode) {
    switch (dwErrorCode) {
    case ERROR_SUCCESS:
        return QStringLiteral("The operation completed successfully.");
    case ERROR_INVALID_HANDLE:
        return QStringLiteral("The handle is invalid.");
    case ERROR_NO_MORE_FILES:
        return QStringLiteral("There are no more files.");
    case ERROR_INVALID_PARAMETER:
        return QStringLiteral("The parameter is incorrect.");
    case ERROR_INSUFFICIENT_BUFFER:
        return QStringLiteral("The data area passed to a system call is too small.");
    case ERROR_NO_MORE_ITEMS:
        return QStringLiteral("No more data is available.");
    case ERROR_CANCELLED:
        return QStringLiteral("The operation was canceled by the user.");
    case ERROR_INTERNET_OUT_OF_HANDLES:
        return QStringLiteral("No more handles could be generated at this time.");
    case ERROR_INTERNET_TIMEOUT:
        return QStringLiteral("The operation timed out.");
    case ERROR_INTERNET_EXTENDED_ERROR:
        return QStringLiteral("The server returned extended information.");
    case ERROR_INTERNET_INTERNAL_ERROR:
        return QStringLiteral("An internal error occurred in the internet layer.");
    case ERROR_INTERNET_INVALID_URL:
        return QStringLiteral("The URL is invalid.");
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
        return QStringLiteral("The URL scheme could not be recognized, or is not supported.");
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
        return QStringLiteral("The server name or address could not be resolved.");
    case ERROR_INTERNET_PROTOCOL_NOT_FOUND:
        return QStringLiteral("A protocol with the required capabilities was not found.");
    case ERROR_INTERNET_INVALID_OPTION:
        return QStringLiteral("The option is invalid.");
    case ERROR_INTERNET_OPTION_NOT_SETTABLE:
        return QStringLiteral("The requested option cannot be set, only queried.");
    case ERROR_INTERNET_INCORRECT_USER_NAME:
        return QStringLiteral("The user name is incorrect.");
    case ERROR_INTERNET_INCORRECT_PASSWORD:
        return QStringLiteral("The password is incorrect.");
    case ERROR_INTERNET_LOGIN_FAILURE:
        return QStringLiteral("The login request was denied.");
    case ERROR_INTERNET_INVALID_OPERATION:
        return QStringLiteral("The requested operation is invalid.");
    case ERROR_INTERNET_OPERATION_CANCELLED:
        return QStringLiteral(
            "The operation was canceled, usually because the handle on which the request was "
            "operating was closed before the operation completed.");
    case ERROR_INTERNET_INCORRECT_HANDLE_TYPE:
        return QStringLiteral("The type of handle supplied is incorrect for this operation.");
    case ERROR_INTERNET_INCORRECT_HANDLE_STATE:
        return QStringLiteral(
            "The requested operation cannot be carried out because the handle supplied is not "
            "in the correct state.");
    case ERROR_INTERNET_ITEM_NOT_FOUND:
        return QStringLiteral("The requested item could not be located.");
    case ERROR_INTERNET_CANNOT_CONNECT:
        return QStringLiteral("A connection with the server could not be established.");
    case ERROR_INTERNET_CONNECTION_ABORTED:
        return QStringLiteral("The connection with the server has been terminated.");
    case ERROR_INTERNET_CONNECTION_RESET:
        return QStringLiteral("The connection with the server has been reset.");
    case ERROR_INTERNET_FORCE_RETRY:
        return QStringLiteral("The request must be sent again.");
    case ERROR_INTERNET_INVALID_PROXY_REQUEST:
        return QStringLiteral("The request to the proxy was invalid.");
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
        return QStringLiteral("The date in the certificate is invalid or has expired.");
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
        return QStringLiteral("The host name in the certificate is invalid or does not match.");
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
        return QStringLiteral("The server requires a client certificate.");
    case ERROR_INTERNET_INVALID_CA:
        return QStringLiteral("The certificate authority is invalid or incorrect.");
    case ERROR_INTERNET_SEC_CERT_ERRORS:
        return QStringLiteral("The server's certificate contains errors.");
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
        return QStringLiteral("No secure channel could be set up with the server: they share no TLS version "
                              "or cipher, or the server ended the handshake.");
    case ERROR_FTP_TRANSFER_IN_PROGRESS:
        return QStringLiteral("There is already an FTP request in progress on this session.");
    case ERROR_HTTP_HEADER_NOT_FOUND:
        return QStringLiteral("The requested header could not be located.");
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
        return QStringLiteral("The server's answer could not be read: it is not HTTP, or its header is too "
                              "large.");
    case ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR:
        return QStringLiteral("The application is moving from an SSL to an non-SSL connection because of a "
                              "redirect.");
    case ERROR_HTTP_REDIRECT_FAILED:
        return QStringLiteral(
            "The redirection failed: it leads to a scheme other than HTTP or HTTPS, or there "
            "were too many redirections.");
    case ERROR_INTERNET_SEC_INVALID_CERT:
        return QStringLiteral("The client certificate or its private key is invalid and cannot be used.");
    case ERROR_INTERNET_SEC_CERT_REVOKED:
        return QStringLiteral("The SSL certificate was revoked.");
    default:
        return {};
    }
}

// Reading does not clear the stored reply, so a caller can ask for the size first and fetch the
// text with a second call.
bool InternetGetLastResponseInfo(quint32 *lpdwError, char *lpszBuffer, quint32 *lpdwBufferLength) {
    if (!lpdwBufferLength)
        return wininet::fail(ERROR_INVALID_PARAMETER);
    // Set before the buffer is checked, so the caller gets the code even when the call then fails
    // for lack of room.
    if (lpdwError)
        *lpdwError = lastResponseCode;
    const auto length = static_cast<quint32>(lastResponseText.size());
    if (length == 0) { // nothing to fetch: a length of 0 tells the caller so
        if (lpszBuffer && *lpdwBufferLength > 0)
            *lpszBuffer = '\0';
        *lpdwBufferLength = 0;
        return true;
    }
    // An equal length is too short as well, because the closing zero needs a place. A text of 5
    // characters with a buffer of 5 fails and asks for 6; with a buffer of 6 it succeeds and
    // reports 5.
    if (!lpszBuffer || *lpdwBufferLength <= length) {
        *lpdwBufferLength = length + 1;
        return wininet::fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // The extra byte is the zero that std::string keeps after its characters.
    std::memcpy(lpszBuffer, lastResponseText.data(), length + 1);
    *lpdwBufferLength = length;
    return true;
}

namespace wininet {

// Always returns false, so that a bool call can store the code and report failure in one return
// statement.
bool fail(quint32 code) {
    lastError = code;
    return false;
}

// Replaces the previous reply whole. An empty text makes InternetGetLastResponseInfo report a
// length of 0, while the code is still handed out.
void setLastResponseInfo(quint32 code, std::string text) {
    lastResponseCode = code;
    lastResponseText = std::move(text);
}

// Has to run on the thread that later calls errorFromCurl, and with false before a transfer that
// should not inherit an earlier request.
void noteClientCertificateRequested(bool AAsked) {
    clientCertificateRequested = AAsked;
}

// The easy handle and the error text must still be those of the failed transfer, so call this
// before either is reset or reused. A null errorBuffer is accepted: the text tests then fail and
// the general code of each case applies.
quint32 errorFromCurl(CURLcode result, CURL *easy, const char *errorBuffer) {
    switch (result) {
    case CURLE_OK:
        return ERROR_SUCCESS;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    // Here clientCertificateRequested is not consulted: a read that fails with any other text,
    // even that of another alert, counts as an aborted connection.
    case CURLE_RECV_ERROR:
        return certificateRequiredAlert(errorBuffer) ? ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED
                                                     : ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_SEND_ERROR:
        return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_PEER_FAILED_VERIFICATION:
        return certificateError(easy, errorBuffer);
    case CURLE_SSL_CONNECT_ERROR:
        return clientCertificateRefused(errorBuffer) ? ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED
                                                     : ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_SSL_CERTPROBLEM: // libcurl could not load the request's own certificate or key
        return ERROR_INTERNET_SEC_INVALID_CERT;
    case CURLE_TOO_MANY_REDIRECTS:
        return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_UNSUPPORTED_PROTOCOL: // the layer builds its own URLs as HTTP or HTTPS
        // Goes first because a refused http also passes redirectSchemeRefused and would otherwise
        // come out as ERROR_HTTP_REDIRECT_FAILED.
        if (redirectToHttpRefused(errorBuffer))
            return ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
        return redirectSchemeRefused(errorBuffer) ? ERROR_HTTP_REDIRECT_FAILED
                                                  : ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_OUT_OF_MEMORY: // libcurl's report, with no text, of an answer header line over its limit
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_URL_MALFORMAT:
        return ERROR_INTERNET_INVALID_URL;
    case CURLE_LOGIN_DENIED:
        return ERROR_INTERNET_LOGIN_FAILURE;
    case CURLE_ABORTED_BY_CALLBACK:
        return ERROR_INTERNET_OPERATION_CANCELLED;
    // The FTP server refused a command or gave an unusable reply. The code points the caller to
    // InternetGetLastResponseInfo, whose text has to be stored separately through
    // setLastResponseInfo.
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_QUOTE_ERROR:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_FTP_PRET_FAILED:
        return ERROR_INTERNET_EXTENDED_ERROR;
    default:
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

} // namespace wininet
