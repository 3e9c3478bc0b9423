// The cookie store of the layer: one libcurl share that every request attaches, and the calls that set,
// read and end the session of its cookies. The share also holds the TLS sessions of every request, so that a
// new connection to a server resumes an earlier one's session instead of a full handshake; libcurl resumes
// only a session made with the same verification settings, and a request with a waiver keeps out of it.
//
// The store is libcurl's own cookie list, so a cookie an answer sets is sent by libcurl with the next
// request that matches it. InternetSetCookie adds a cookie as a line of libcurl's cookie-file format, whose
// fields leave nothing for libcurl to guess; InternetGetCookie reads the whole list back in that format and
// keeps the cookies that a request of the URL would carry.

#include "clWinInetCookies_p.h"
#include "clWinInetText_p.h"

#include "clWinInetCopy_p.h"
#include "clWinInetErrors_p.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wininet {

namespace {

// libcurl asks for the lock of one kind of shared data at a time: the cookie list, and the share's own
// count of attached handles. Transfers on every thread read and change both.
std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

void lockShare(CURL *, curl_lock_data AData, curl_lock_access, void *) {
    shareLocks[AData].lock();
}

void unlockShare(CURL *, curl_lock_data AData, void *) {
    shareLocks[AData].unlock();
}

// Made once, on first use, and kept for the life of the process: handles may stay attached until its end.
CURLSH *cookieShare() {
    static CURLSH *const share = [] {
        curl_global_init(CURL_GLOBAL_ALL); // counted; safe against concurrent calls in this libcurl
        CURLSH *created = curl_share_init();
        if (created) {
            curl_share_setopt(created, CURLSHOPT_LOCKFUNC, &lockShare);
            curl_share_setopt(created, CURLSHOPT_UNLOCKFUNC, &unlockShare);
            curl_share_setopt(created, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
            curl_share_setopt(created, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        return created;
    }();
    return share;
}

struct EasyCleanup {
    void operator()(CURL *AEasy) const { curl_easy_cleanup(AEasy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

// An easy handle that only reads and changes the store; one per call, so no call waits for another.
EasyHandle storeHandle() {
    EasyHandle easy(curl_easy_init());
    if (easy && cookieShare())
        curl_easy_setopt(easy.get(), CURLOPT_SHARE, cookieShare());
    return easy;
}

std::string_view trimmed(std::string_view AText) {
    while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t'))
        AText.remove_prefix(1);
    while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t'))
        AText.remove_suffix(1);
    return AText;
}

std::vector<std::string_view> split(std::string_view AText, char ASeparator) {
    std::vector<std::string_view> parts;
    size_t begin = 0;
    for (size_t end; (end = AText.find(ASeparator, begin)) != std::string_view::npos; begin = end + 1)
        parts.push_back(AText.substr(begin, end - begin));
    parts.push_back(AText.substr(begin));
    return parts;
}

// Control characters would break the store's tab-separated lines.
bool hasControl(std::string_view AText) {
    return std::any_of(AText.begin(), AText.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

struct CookieUrl {
    std::string host; // lower case
    std::string path; // "/" at least
    bool secure = false;
};

// The parts of an http or https URL that cookies depend on; null with the last error set otherwise.
std::optional<CookieUrl> parseCookieUrl(const char *AUrl) {
    if (!AUrl) {
        fail(ERROR_INTERNET_INVALID_URL);
        return std::nullopt;
    }
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, AUrl, 0) != CURLUE_OK) {
        fail(ERROR_INTERNET_INVALID_URL);
        return std::nullopt;
    }
    const auto part = [&url](CURLUPart APart) {
        char *text = nullptr;
        std::string value;
        if (curl_url_get(url.get(), APart, &text, 0) == CURLUE_OK && text)
            value = text;
        curl_free(text);
        return value;
    };
    const std::string scheme = lowerCase(part(CURLUPART_SCHEME));
    if (scheme != "http" && scheme != "https") {
        fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return std::nullopt;
    }
    CookieUrl parts{lowerCase(part(CURLUPART_HOST)), part(CURLUPART_PATH), scheme == "https"};
    if (parts.path.empty() || parts.path.front() != '/')
        parts.path = "/";
    return parts;
}

struct Cookie {
    std::string domain;     // without a leading dot
    bool tailMatch = false; // the domain's subdomains too, not only the host itself
    std::string path;
    bool secure = false;
    bool httpOnly = false;
    qint64 expires = 0; // seconds since 1970; 0: ends with the session
    std::string name;
    std::string value;
};

// The folder of the URL's path: the path a cookie gets when it names none.
std::string defaultPath(const std::string &AUrlPath) {
    const size_t lastSlash = AUrlPath.rfind('/');
    return lastSlash == 0 || lastSlash == std::string::npos ? "/" : AUrlPath.substr(0, lastSlash);
}

bool domainMatches(const std::string &AHost, const std::string &ADomain, bool ATailMatch) {
    if (AHost == ADomain)
        return true;
    return ATailMatch && AHost.size() > ADomain.size() && AHost.ends_with(ADomain) &&
           AHost[AHost.size() - ADomain.size() - 1] == '.';
}

bool pathMatches(const std::string &ARequestPath, const std::string &ACookiePath) {
    if (!ARequestPath.starts_with(ACookiePath))
        return false;
    return ARequestPath.size() == ACookiePath.size() || ACookiePath.back() == '/' ||
           ARequestPath[ACookiePath.size()] == '/';
}

// Applies one "name=value" attribute of InternetSetCookie; false for a domain the URL may not set.
bool applyAttribute(Cookie &ACookie, std::string_view AAttribute, const CookieUrl &AUrl, bool &AHasMaxAge) {
    const size_t equals = AAttribute.find('=');
    const std::string key = lowerCase(trimmed(AAttribute.substr(0, equals)));
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : trimmed(AAttribute.substr(equals + 1));
    if (key == "secure") {
        ACookie.secure = true;
    } else if (key == "path") {
        if (value.starts_with('/'))
            ACookie.path = value;
    } else if (key == "domain") {
        std::string domain = lowerCase(value);
        while (domain.starts_with('.'))
            domain.erase(0, 1);
        if (domain.empty())
            return true;
        if (!domainMatches(AUrl.host, domain, true))
            return false;
        ACookie.domain = domain;
        ACookie.tailMatch = true;
    } else if (key == "max-age") {
        qint64 seconds = 0;
        if (std::from_chars(value.data(), value.data() + value.size(), seconds).ec != std::errc())
            return true;
        AHasMaxAge = true;
        ACookie.expires = seconds <= 0 ? 1 : static_cast<qint64>(std::time(nullptr)) + seconds;
    } else if (key == "expires" && !AHasMaxAge) {
        const std::string date(value);
        const time_t when = curl_getdate(date.c_str(), nullptr);
        if (when >= 0)
            ACookie.expires = std::max<qint64>(when, 1); // 0 would make it a session cookie
    }
    return true;
}

// The cookie InternetSetCookie describes; null with the last error set when it cannot be stored.
std::optional<Cookie> parseSetCookie(const CookieUrl &AUrl, const char *AName, const char *AData) {
    if (!AData || hasControl(AData) || (AName && hasControl(AName))) {
        fail(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    const std::vector<std::string_view> parts = split(AData, ';');
    Cookie cookie;
    cookie.domain = AUrl.host;
    cookie.path = defaultPath(AUrl.path);
    if (AName && *AName) {
        cookie.name = trimmed(AName);
        cookie.value = trimmed(parts.front());
    } else {
        const size_t equals = parts.front().find('=');
        if (equals != std::string_view::npos) {
            cookie.name = trimmed(parts.front().substr(0, equals));
            cookie.value = trimmed(parts.front().substr(equals + 1));
        }
    }
    if (cookie.name.empty() || cookie.name.find_first_of("=; ") != std::string::npos) {
        fail(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    bool hasMaxAge = false;
    for (size_t i = 1; i < parts.size(); ++i) {
        if (!applyAttribute(cookie, parts[i], AUrl, hasMaxAge)) {
            fail(ERROR_INVALID_PARAMETER);
            return std::nullopt;
        }
    }
    return cookie;
}

std::string storeLine(const Cookie &ACookie) {
    const auto flag = [](bool AValue) { return AValue ? "TRUE" : "FALSE"; };
    return ACookie.domain + '\t' + flag(ACookie.tailMatch) + '\t' + ACookie.path + '\t' +
           flag(ACookie.secure) + '\t' + std::to_string(ACookie.expires) + '\t' + ACookie.name + '\t' +
           ACookie.value;
}

// A line of the store's list: domain, tail match, path, secure, expiry, name, value.
std::optional<Cookie> parseStoreLine(std::string_view ALine) {
    Cookie cookie;
    constexpr std::string_view httpOnlyPrefix = "#HttpOnly_";
    if (ALine.starts_with(httpOnlyPrefix)) {
        cookie.httpOnly = true;
        ALine.remove_prefix(httpOnlyPrefix.size());
    }
    const std::vector<std::string_view> fields = split(ALine, '\t');
    if (fields.size() != 7)
        return std::nullopt;
    cookie.domain = lowerCase(fields[0]);
    while (cookie.domain.starts_with('.'))
        cookie.domain.erase(0, 1);
    cookie.tailMatch = fields[1] == "TRUE";
    cookie.path = fields[2];
    cookie.secure = fields[3] == "TRUE";
    std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), cookie.expires);
    cookie.name = fields[5];
    cookie.value = fields[6];
    return cookie;
}

bool isSentTo(const Cookie &ACookie, const CookieUrl &AUrl, qint64 ANow) {
    return domainMatches(AUrl.host, ACookie.domain, ACookie.tailMatch) &&
           pathMatches(AUrl.path, ACookie.path) && (!ACookie.secure || AUrl.secure) &&
           (ACookie.expires == 0 || ACookie.expires > ANow);
}

// "name=value; name=value" of the stored cookies that a request of the URL carries, longer paths first.
std::string cookieHeader(CURL *AStore, const CookieUrl &AUrl, const char *AName) {
    curl_slist *list = nullptr;
    if (curl_easy_getinfo(AStore, CURLINFO_COOKIELIST, &list) != CURLE_OK)
        return {};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(list, &curl_slist_free_all);
    const qint64 now = std::time(nullptr);
    std::vector<Cookie> sent;
    for (const curl_slist *item = list; item; item = item->next) {
        std::optional<Cookie> cookie = parseStoreLine(item->data);
        if (cookie && !cookie->httpOnly && isSentTo(*cookie, AUrl, now) &&
            (!AName || !*AName || cookie->name == AName))
            sent.push_back(std::move(*cookie));
    }
    std::stable_sort(sent.begin(), sent.end(),
                     [](const Cookie &a, const Cookie &b) { return a.path.size() > b.path.size(); });
    std::string header;
    for (const Cookie &cookie : sent)
        header.append(header.empty() ? "" : "; ").append(cookie.name).append("=").append(cookie.value);
    return header;
}

} // namespace

void attachCookieStore(CURL *AEasy) {
    if (!cookieShare())
        return;
    curl_easy_setopt(AEasy, CURLOPT_SHARE, cookieShare());
    curl_easy_setopt(AEasy, CURLOPT_COOKIEFILE, ""); // turns the cookie engine on; reads no file
}

void detachCookieFiles(CURL *AEasy) {
    curl_easy_setopt(AEasy, CURLOPT_COOKIEFILE, nullptr);
}

} // namespace wininet

using namespace wininet;

bool InternetSetCookie(const char *lpszUrl, const char *lpszCookieName, const char *lpszCookieData) {
    const std::optional<CookieUrl> url = parseCookieUrl(lpszUrl);
    if (!url)
        return false;
    const std::optional<Cookie> cookie = parseSetCookie(*url, lpszCookieName, lpszCookieData);
    if (!cookie)
        return false;
    const EasyHandle store = storeHandle();
    if (!store)
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    return curl_easy_setopt(store.get(), CURLOPT_COOKIELIST, storeLine(*cookie).c_str()) == CURLE_OK
               ? true
               : fail(ERROR_INTERNET_INTERNAL_ERROR);
}

bool InternetGetCookie(const char *lpszUrl, const char *lpszCookieName, char *lpszCookieData,
                       quint32 *lpdwSize) {
    if (!lpdwSize)
        return fail(ERROR_INVALID_PARAMETER);
    const std::optional<CookieUrl> url = parseCookieUrl(lpszUrl);
    if (!url)
        return false;
    const EasyHandle store = storeHandle();
    if (!store)
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    const std::string header = cookieHeader(store.get(), *url, lpszCookieName);
    if (header.empty())
        return fail(ERROR_NO_MORE_ITEMS);
    if (!lpszCookieData) {
        *lpdwSize = static_cast<quint32>(header.size() + 1);
        return true;
    }
    return copyText(header, lpszCookieData, lpdwSize);
}

bool InternetEndBrowserSession() {
    const EasyHandle store = storeHandle();
    if (!store)
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    return curl_easy_setopt(store.get(), CURLOPT_COOKIELIST, "SESS") == CURLE_OK
               ? true
               : fail(ERROR_INTERNET_INTERNAL_ERROR);
}
