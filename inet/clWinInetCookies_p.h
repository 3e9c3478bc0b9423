#pragma once
// The process's one cookie store, shared by the easy handles of every request with their TLS sessions.

#include <curl/curl.h>

namespace wininet {

// Lets the transfer of an easy handle send the store's cookies and keep those its answers set, and resume the
// TLS sessions of earlier transfers. Call it after every curl_easy_reset: the reset turns the cookie engine
// off.
void attachCookieStore(CURL *AEasy);

// Call before every curl_easy_reset of a handle that attachCookieStore may have prepared: the reset forgets
// libcurl's list of cookie files without freeing it. The store keeps its cookies.
void detachCookieFiles(CURL *AEasy);

} // namespace wininet
