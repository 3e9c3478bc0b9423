#pragma once
// Our internet client layer on libcurl. It offers the operations, numbers and error codes of the Windows
// internet client library that the transfer engine is written against; all text is UTF-8 at this boundary.
//
// Handles are opaque pointer-sized values. InternetOpen gives a session handle, InternetConnect a connection
// handle derived from it, HttpOpenRequest / FtpOpenFile / FtpFindFirstFile a handle derived from the
// connection. Closing a handle from any thread makes a call pending on it, or on a handle derived from it,
// return promptly with a failure. Every failure sets the calling thread's last error (GetLastError).

#include <QtGlobal>

#include <QByteArray>
#include <QString>

using HINTERNET = void *;
using INTERNET_PORT = quint16;

// Called on the thread that makes the library call; dwContext is the value given when the handle was made.
using INTERNET_STATUS_CALLBACK = void (*)(HINTERNET hInternet, quintptr dwContext, quint32 dwInternetStatus,
                                          void *lpvStatusInformation, quint32 dwStatusInformationLength);
#define INTERNET_INVALID_STATUS_CALLBACK (reinterpret_cast<INTERNET_STATUS_CALLBACK>(-1))

// 100-nanosecond intervals since 1 January 1601, UTC.
struct FILETIME {
    quint32 dwLowDateTime = 0;
    quint32 dwHighDateTime = 0;
};

constexpr quint32 FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr quint32 FILE_ATTRIBUTE_NORMAL = 0x80;

// One entry of an FTP listing.
struct WIN32_FIND_DATAW {
    quint32 dwFileAttributes = 0;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    quint32 nFileSizeHigh = 0;
    quint32 nFileSizeLow = 0;
    QString cFileName;
};

// The value of option INTERNET_OPTION_CLIENT_CERT_CONTEXT: a client certificate and its key, both PEM.
struct INTERNET_CLIENT_CERTIFICATE {
    QByteArray certificatePem;
    QByteArray privateKeyPem;
};

// Access types of InternetOpen.
constexpr quint32 INTERNET_OPEN_TYPE_PRECONFIG = 0; // libcurl's own proxy settings from the environment
constexpr quint32 INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr quint32 INTERNET_OPEN_TYPE_PROXY = 3; // the proxy text: "scheme=scheme://host:port" entries

// Services of InternetConnect.
constexpr quint32 INTERNET_SERVICE_FTP = 1;
constexpr quint32 INTERNET_SERVICE_HTTP = 3;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;
constexpr INTERNET_PORT INTERNET_DEFAULT_FTP_PORT = 21;

// Flags of InternetConnect, HttpOpenRequest, FtpFindFirstFile.
constexpr quint32 INTERNET_FLAG_RELOAD = 0x80000000;
constexpr quint32 INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
constexpr quint32 INTERNET_FLAG_SECURE = 0x00800000;
constexpr quint32 INTERNET_FLAG_PASSIVE = 0x08000000;

// FtpOpenFile.
constexpr quint32 GENERIC_READ = 0x80000000;
constexpr quint32 FTP_TRANSFER_TYPE_BINARY = 2;

// HttpAddRequestHeaders modifiers.
constexpr quint32 HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000;
constexpr quint32 HTTP_ADDREQ_FLAG_ADD = 0x20000000;
constexpr quint32 HTTP_ADDREQ_FLAG_REPLACE = 0x80000000;

// HttpQueryInfo levels.
constexpr quint32 HTTP_QUERY_FLAG_NUMBER = 0x20000000; // the value as a 32-bit number
constexpr quint32 HTTP_QUERY_STATUS_CODE = 19;
constexpr quint32 HTTP_QUERY_STATUS_TEXT = 20;
constexpr quint32 HTTP_QUERY_RAW_HEADERS_CRLF = 22; // all answer header lines, status line first, CR LF each

// InternetQueryOption / InternetSetOption.
constexpr quint32 INTERNET_OPTION_USERNAME = 28;
constexpr quint32 INTERNET_OPTION_PASSWORD = 29;
constexpr quint32 INTERNET_OPTION_SECURITY_FLAGS = 31;
constexpr quint32 INTERNET_OPTION_URL = 34; // read only: the URL of the last answer, after redirects
constexpr quint32 INTERNET_OPTION_PROXY_USERNAME = 43;
constexpr quint32 INTERNET_OPTION_PROXY_PASSWORD = 44;
constexpr quint32 INTERNET_OPTION_END_BROWSER_SESSION = 42;
constexpr quint32 INTERNET_OPTION_HTTP_DECODING = 65;
constexpr quint32 INTERNET_OPTION_MAX_CONNS_PER_SERVER = 73;
constexpr quint32 INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER = 74;
constexpr quint32 INTERNET_OPTION_CLIENT_CERT_CONTEXT = 84;

// Security flags (option 31).
constexpr quint32 SECURITY_FLAG_IGNORE_REVOCATION = 0x00000080;
constexpr quint32 SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x00000100;
constexpr quint32 SECURITY_FLAG_IGNORE_WRONG_USAGE = 0x00000200;
constexpr quint32 SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;
constexpr quint32 SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;

// InternetSetFilePointer.
constexpr quint32 FILE_BEGIN = 0;
constexpr quint32 FILE_CURRENT = 1;
constexpr quint32 FILE_END = 2;
constexpr quint32 INVALID_SET_FILE_POINTER = 0xFFFFFFFF;

// InternetErrorDlg flags.
constexpr quint32 FLAGS_ERROR_UI_FILTER_FOR_ERRORS = 0x01;
constexpr quint32 FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS = 0x02;
constexpr quint32 FLAGS_ERROR_UI_FLAGS_GENERATE_DATA = 0x04;

// Status callback codes.
constexpr quint32 INTERNET_STATUS_RESOLVING_NAME = 10;
constexpr quint32 INTERNET_STATUS_NAME_RESOLVED = 11;
constexpr quint32 INTERNET_STATUS_CONNECTING_TO_SERVER = 20;
constexpr quint32 INTERNET_STATUS_CONNECTED_TO_SERVER = 21;
constexpr quint32 INTERNET_STATUS_SENDING_REQUEST = 30;
constexpr quint32 INTERNET_STATUS_REQUEST_SENT = 31;
constexpr quint32 INTERNET_STATUS_RECEIVING_RESPONSE = 40;
constexpr quint32 INTERNET_STATUS_RESPONSE_RECEIVED = 41;
constexpr quint32 INTERNET_STATUS_CLOSING_CONNECTION = 50;
constexpr quint32 INTERNET_STATUS_CONNECTION_CLOSED = 51;
constexpr quint32 INTERNET_STATUS_HANDLE_CREATED = 60;
constexpr quint32 INTERNET_STATUS_HANDLE_CLOSING = 70;
constexpr quint32 INTERNET_STATUS_REQUEST_COMPLETE = 100;
constexpr quint32 INTERNET_STATUS_REDIRECT = 110;

// Error codes (GetLastError). Codes below 12000 are operating-system codes.
constexpr quint32 ERROR_SUCCESS = 0;
constexpr quint32 ERROR_FILE_NOT_FOUND = 2;
constexpr quint32 ERROR_INVALID_HANDLE = 6;
constexpr quint32 ERROR_NO_MORE_FILES = 18;
constexpr quint32 ERROR_INVALID_PARAMETER = 87;
constexpr quint32 ERROR_INSUFFICIENT_BUFFER = 122;
constexpr quint32 ERROR_NO_MORE_ITEMS = 259;
constexpr quint32 ERROR_CANCELLED = 1223;
constexpr quint32 ERROR_INTERNET_OUT_OF_HANDLES = 12001;
constexpr quint32 ERROR_INTERNET_TIMEOUT = 12002;
constexpr quint32 ERROR_INTERNET_EXTENDED_ERROR = 12003;
constexpr quint32 ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr quint32 ERROR_INTERNET_INVALID_URL = 12005;
constexpr quint32 ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr quint32 ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr quint32 ERROR_INTERNET_PROTOCOL_NOT_FOUND = 12008;
constexpr quint32 ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr quint32 ERROR_INTERNET_OPTION_NOT_SETTABLE = 12011;
constexpr quint32 ERROR_INTERNET_INCORRECT_USER_NAME = 12013;
constexpr quint32 ERROR_INTERNET_INCORRECT_PASSWORD = 12014;
constexpr quint32 ERROR_INTERNET_LOGIN_FAILURE = 12015;
constexpr quint32 ERROR_INTERNET_INVALID_OPERATION = 12016;
constexpr quint32 ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr quint32 ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr quint32 ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
constexpr quint32 ERROR_INTERNET_ITEM_NOT_FOUND = 12028;
constexpr quint32 ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr quint32 ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr quint32 ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr quint32 ERROR_INTERNET_FORCE_RETRY = 12032;
constexpr quint32 ERROR_INTERNET_INVALID_PROXY_REQUEST = 12033;
constexpr quint32 ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
constexpr quint32 ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr quint32 ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12042;
constexpr quint32 ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED = 12044;
constexpr quint32 ERROR_INTERNET_INVALID_CA = 12045;
constexpr quint32 ERROR_INTERNET_SEC_CERT_ERRORS = 12055;
constexpr quint32 ERROR_FTP_TRANSFER_IN_PROGRESS = 12110;
constexpr quint32 ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr quint32 ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr quint32 ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr quint32 ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
constexpr quint32 ERROR_INTERNET_SEC_INVALID_CERT = 12169;
constexpr quint32 ERROR_INTERNET_SEC_CERT_REVOKED = 12170;

// The calling thread's last error: set by every failing operation of this layer, and by the engine itself
// for operating-system failures (errno values) so that one value describes the last failure of a thread.
quint32 GetLastError();
void SetLastError(quint32 dwErrorCode);

// The layer's own message for a code it sets (12000 and above, and the few system codes above);
// an empty text for any other code.
QString InternetErrorMessage(quint32 dwErrorCode);

HINTERNET InternetOpen(const char *lpszAgent, quint32 dwAccessType, const char *lpszProxy,
                       const char *lpszProxyBypass, quint32 dwFlags);
HINTERNET InternetConnect(HINTERNET hInternet, const char *lpszServerName, INTERNET_PORT nServerPort,
                          const char *lpszUserName, const char *lpszPassword, quint32 dwService,
                          quint32 dwFlags, quintptr dwContext);
bool InternetCloseHandle(HINTERNET hInternet);
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET hInternet,
                                                   INTERNET_STATUS_CALLBACK lpfnInternetCallback);
// Options 73 and 74 take no handle; the others belong to a request. Numbers are 4 bytes; texts (28, 29, 43,
// 44) are zero-terminated, their length is not used; option 84 takes an INTERNET_CLIENT_CERTIFICATE, and a
// null buffer or a length of 0 removes the certificate. Each security flag waives one check of the server's
// certificate: its issuer (0x100), its dates (0x2000) or its name (0x1000); the others are only stored.
bool InternetQueryOption(HINTERNET hInternet, quint32 dwOption, void *lpBuffer, quint32 *lpdwBufferLength);
bool InternetSetOption(HINTERNET hInternet, quint32 dwOption, const void *lpBuffer, quint32 dwBufferLength);
// The server's text of the calling thread's last failure (for ERROR_INTERNET_EXTENDED_ERROR). With a null
// or short buffer: false, ERROR_INSUFFICIENT_BUFFER and the length needed including the closing zero.
bool InternetGetLastResponseInfo(quint32 *lpdwError, char *lpszBuffer, quint32 *lpdwBufferLength);

HINTERNET HttpOpenRequest(HINTERNET hConnect, const char *lpszVerb, const char *lpszObjectName,
                          const char *lpszVersion, const char *lpszReferrer, const char **lplpszAcceptTypes,
                          quint32 dwFlags, quintptr dwContext);
// dwHeadersLength -1: the text is zero-terminated.
bool HttpAddRequestHeaders(HINTERNET hRequest, const char *lpszHeaders, qint32 dwHeadersLength,
                           quint32 dwModifiers);
// Sends the request and receives the answer's headers (redirects followed); the body is read with
// InternetReadFile.
bool HttpSendRequest(HINTERNET hRequest, const char *lpszHeaders, qint32 dwHeadersLength,
                     const void *lpOptional, quint32 dwOptionalLength);
// Text levels write a zero-terminated text and set *lpdwBufferLength to its length without the zero; a short
// buffer fails with ERROR_INSUFFICIENT_BUFFER and the length needed in bytes. A missing header fails with
// ERROR_HTTP_HEADER_NOT_FOUND.
bool HttpQueryInfo(HINTERNET hRequest, quint32 dwInfoLevel, void *lpBuffer, quint32 *lpdwBufferLength,
                   quint32 *lpdwIndex);
// The random-access probe: on a sent request, FILE_END with distance 0 answers the body's size when the
// answer declared byte ranges ("Accept-Ranges: bytes") or is a 206, INVALID_SET_FILE_POINTER otherwise.
// The distance is lDistanceToMove with *lpDistanceToMoveHigh as its high word (when given); the result is
// the low word of the size, and its high word goes out through lpDistanceToMoveHigh. A result of
// INVALID_SET_FILE_POINTER is a failure only when GetLastError is not ERROR_SUCCESS: a size whose low word
// is 0xFFFFFFFF gives the same result with ERROR_SUCCESS.
quint32 InternetSetFilePointer(HINTERNET hFile, qint32 lDistanceToMove, qint32 *lpDistanceToMoveHigh,
                               quint32 dwMoveMethod, quintptr dwContext);
// Pull-style read of the body of a sent request or an open FTP file: blocks until at least one byte is there,
// gives up to dwNumberOfBytesToRead bytes; success with 0 bytes read marks the end of the body.
bool InternetReadFile(HINTERNET hFile, void *lpBuffer, quint32 dwNumberOfBytesToRead,
                      quint32 *lpdwNumberOfBytesRead);
// IRF_NO_WAIT of the Windows library's InternetReadFileEx, for a plain buffer: gives at once what has
// arrived already, up to dwNumberOfBytesToRead bytes, and 0 bytes when nothing is there yet (which is not the
// end of the body). Never waits for the network, so it needs no time-out.
bool InternetReadFileNoWait(HINTERNET hFile, void *lpBuffer, quint32 dwNumberOfBytesToRead,
                            quint32 *lpdwNumberOfBytesRead);
// The system's error dialog has no counterpart here: it always answers as if the user cancelled it.
quint32 InternetErrorDlg(void *hWnd, HINTERNET hRequest, quint32 dwError, quint32 dwFlags, void **lppvData);

HINTERNET FtpOpenFile(HINTERNET hConnect, const char *lpszFileName, quint32 dwAccess, quint32 dwFlags,
                      quintptr dwContext);
// A search path that ends in "/" lists that folder (the server must know MLSD); one whose last part holds
// a wildcard ("*", "?", "[...]"; "*.*" means every name) lists the folder and keeps the names that match;
// any other path describes that one file. The first entry goes into *lpFindFileData, the others come from
// InternetFindNextFile. A listing without entries fails with ERROR_NO_MORE_FILES. Entries carry the name,
// the size, FILE_ATTRIBUTE_DIRECTORY or FILE_ATTRIBUTE_NORMAL, and the last-write time when the server tells
// it.
HINTERNET FtpFindFirstFile(HINTERNET hConnect, const QString &lpszSearchFile,
                           WIN32_FIND_DATAW *lpFindFileData, quint32 dwFlags, quintptr dwContext);
// The next entry of an FTP find handle; ERROR_NO_MORE_FILES after the last one.
bool InternetFindNextFile(HINTERNET hFind, WIN32_FIND_DATAW *lpvFindData);
// A size the server did not tell gives 0xFFFFFFFF in both words, so that the 64-bit size reads -1.
quint32 FtpGetFileSize(HINTERNET hFile, quint32 *lpdwFileSizeHigh);
bool FtpDeleteFile(HINTERNET hConnect, const char *lpszFileName);
bool FtpRemoveDirectory(HINTERNET hConnect, const char *lpszDirectory);

// One cookie store serves every request of the process: a cookie an answer sets goes with the later
// requests to that server. Cookies without an expiry date live until InternetEndBrowserSession.
//
// lpszCookieData is the value, or with a null name "name=value"; both may be followed by the attributes
// "; expires=<date>", "; max-age=<seconds>", "; domain=<domain>", "; path=<path>" and "; secure". The
// domain must be the URL's host or a domain that holds it; the path defaults to the folder of the URL's
// path. A date in the past removes the cookie.
bool InternetSetCookie(const char *lpszUrl, const char *lpszCookieName, const char *lpszCookieData);
// The cookies that a request of the URL would carry, as "name=value; name=value" (longer paths first),
// those of lpszCookieName only when it is given; cookies that the server marked HttpOnly are not given out.
// A null buffer succeeds with the length needed, the closing zero included; a short buffer fails with
// ERROR_INSUFFICIENT_BUFFER and that length; success sets the length of the text without the zero. No
// cookie: ERROR_NO_MORE_ITEMS.
bool InternetGetCookie(const char *lpszUrl, const char *lpszCookieName, char *lpszCookieData,
                       quint32 *lpdwSize);
// Ends the browser session: every cookie without an expiry date is removed. InternetSetOption with
// INTERNET_OPTION_END_BROWSER_SESSION and no handle does the same.
bool InternetEndBrowserSession();

// The URL cache: this client keeps none, so it holds no entry. The calls answer as a cache that is empty.
struct INTERNET_CACHE_ENTRY_INFO {
    QByteArray lpszSourceUrlName;
    QByteArray lpHeaderInfo; // the answer's header lines, CR LF each
};
using HANDLE = void *;

// No entry: null with ERROR_NO_MORE_ITEMS.
HANDLE FindFirstUrlCacheEntry(const char *lpszUrlSearchPattern,
                              INTERNET_CACHE_ENTRY_INFO *lpFirstCacheEntryInfo);
bool FindNextUrlCacheEntry(HANDLE hEnumHandle, INTERNET_CACHE_ENTRY_INFO *lpNextCacheEntryInfo);
bool FindCloseUrlCache(HANDLE hEnumHandle);
// No entry for any URL: false (or null) with ERROR_FILE_NOT_FOUND.
bool GetUrlCacheEntryInfo(const char *lpszUrlName, INTERNET_CACHE_ENTRY_INFO *lpCacheEntryInfo);
HANDLE RetrieveUrlCacheEntryStream(const char *lpszUrlName, INTERNET_CACHE_ENTRY_INFO *lpCacheEntryInfo,
                                   bool fRandomRead);
// Stream handles come only from RetrieveUrlCacheEntryStream.
bool ReadUrlCacheEntryStream(HANDLE hUrlCacheStream, quint32 dwLocation, void *lpBuffer, quint32 *lpdwLen);
bool UnlockUrlCacheEntryStream(HANDLE hUrlCacheStream);
