#pragma once
// The process's one cookie store, shared by the easy handles of every request.

#include <curl/curl.h>

namespace wininet {

// Lets the transfer of an easy handle send the store's cookies and keep those its answers set. Call it
// after every curl_easy_reset: the reset turns the cookie engine off.
void attachCookieStore(CURL *AEasy);

} // namespace wininet
