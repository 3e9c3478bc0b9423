#pragma once
// Per-thread error state of the internet layer and the translation of libcurl results into its codes.

#include "clWinInet.h"

#include <curl/curl.h>

#include <string>

namespace wininet {

// Sets the calling thread's last error and returns false, so failing calls can end with `return fail(code)`.
bool fail(quint32 code);

// The server's text of the calling thread's last exchange (FTP reply line or HTTP status line).
void setLastResponseInfo(quint32 code, std::string text);

// Told by the TLS set-up of the calling thread's connection: false as each handshake begins, true when its
// server asked for a client certificate that the request does not have.
void noteClientCertificateRequested(bool AAsked);

// The code for a failed transfer. The easy handle is asked for the certificate verification result, which
// tells the certificate errors apart; the error buffer tells the TLS alert that ended a handshake.
quint32 errorFromCurl(CURLcode result, CURL *easy, const char *errorBuffer);

} // namespace wininet
