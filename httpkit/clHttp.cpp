/*
 * Runs one blocking libcurl transfer per Get and turns its outcome into a result, a status and an
 * error text. Get sets up a fresh handle, and during the transfer libcurl calls appendToBody for
 * arriving data and abortWhenCancelled for progress. Afterwards the first matching failure fills
 * FLastError, and an empty FLastError is what counts as success.
 */
#include "clHttp.h"

#include <curl/curl.h>

#include <memory>

namespace {

struct CurlEasyDeleter {
    void operator()(CURL *AHandle) const { curl_easy_cleanup(AHandle); }
};

// Where the write callback puts the answer; it refuses the bytes that would make it too large.
struct BodyReceiver {
    QByteArray &Body;
    bool TooLarge = false;
};

// Returning less than was offered makes libcurl stop. A chunk is taken whole or not at all: with
// 8388600 bytes held, 8 more reach the limit and are accepted, 9 are refused.
size_t appendToBody(char *AData, size_t ASize, size_t ACount, void *AReceiver) {
    auto *receiver = static_cast<BodyReceiver *>(AReceiver);
    const qsizetype count = static_cast<qsizetype>(ASize * ACount);
    if (receiver->Body.size() + count > TclHttp::MaxBodySize) {
        receiver->TooLarge = true;
        return 0; // libcurl ends the transfer with a write error
    }
    receiver->Body.append(AData, count);
    return ASize * ACount;
}

// A redirect may keep or raise the protection of the URL asked for, never lower it: only a URL that names
// plain http may lead to plain http.
const char *allowedRedirectSchemes(const QString &AURL) {
    // A URL written without a scheme falls on the strict side and may be redirected to https only.
    return AURL.startsWith(QLatin1String("http:"), Qt::CaseInsensitive) ? "http,https" : "https";
}

// A nonzero result makes libcurl abort the transfer; without a flag to watch it runs on.
int abortWhenCancelled(void *ACancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto *cancelled = static_cast<const std::atomic_bool *>(ACancelled);
    return cancelled && cancelled->load() ? 1 : 0;
}

// The string belongs to the handle, so it is copied while the handle still exists.
QString redirectTarget(CURL *AHandle) {
    char *target = nullptr;
    curl_easy_getinfo(AHandle, CURLINFO_EFFECTIVE_URL, &target);
    return QString::fromUtf8(target);
}

} // namespace

TclHttp::TclHttp() {
    // Thread-safe since libcurl 7.84; done here so that no Get pays for it.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

void TclHttp::SetTimeOut(int AValue) {
    // Zero must not get through: libcurl would take it as its default connect timeout and as no
    // stall check.
    if (AValue > 0)
        FTimeOut = AValue;
}

bool TclHttp::Get(const QString &AURL, QByteArray &ABody, const std::atomic_bool *ACancelled) {
    // Cleared first, so that even an early return shows nothing of the previous Get.
    ABody.clear();
    FLastError.clear();
    FLastStatus = 0;
    std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
    if (!curl) {
        FLastError = QStringLiteral("cannot create a libcurl handle");
        return false;
    }
    const QByteArray url = AURL.toUtf8();
    const QByteArray userAgent = FUserAgent.toUtf8();
    // Must outlive the transfer, as libcurl writes into it. An empty first byte later selects the
    // generic text for the result code.
    char errorText[CURL_ERROR_SIZE] = {};
    CURL *handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, allowedRedirectSchemes(AURL));
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.constData());
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    // Keeps libcurl from using signals, which are unsuited to a process with several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FTimeOut));
    // libcurl measures a stall in whole seconds.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Rounded up, so 1500 ms become 2 s and 1 ms becomes 1 s, never 0, which would switch the
    // check off.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>((FTimeOut + 999) / 1000));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    if (!FTrustedCertificates.isEmpty()) {
        // libcurl reads the member's own bytes, so they must stay unchanged until the transfer is
        // over.
        curl_blob trusted{const_cast<char *>(FTrustedCertificates.constData()),
                          static_cast<size_t>(FTrustedCertificates.size()), CURL_BLOB_NOCOPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &trusted);
    }
    BodyReceiver receiver{ABody};
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendToBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &receiver);
    // Progress reports are off by default, and abortWhenCancelled would then not be called.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abortWhenCancelled);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, ACancelled);

    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    FLastStatus = status;
    // The order matters: an oversized body also shows up as a plain write error, and a refused
    // redirect as an unsupported protocol, told from a bad scheme in AURL by its 3xx status. A
    // status of 400 or more is tested last because libcurl reports such a transfer as successful.
    if (receiver.TooLarge)
        FLastError = QStringLiteral("the answer is larger than %1 MiB").arg(MaxBodySize / (1024 * 1024));
    else if (result == CURLE_UNSUPPORTED_PROTOCOL && status >= 300 && status < 400)
        FLastError = QStringLiteral("refused a redirect to %1").arg(redirectTarget(handle));
    else if (result != CURLE_OK)
        FLastError = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(result));
    else if (status >= 400)
        FLastError = QStringLiteral("HTTP status %1").arg(status);
    if (FLastError.isEmpty())
        return true;
    // Drops a partial body or the server's error page.
    ABody.clear();
    return false;
}
