#include "clHttp.h"

#include <curl/curl.h>

#include <memory>

namespace {

struct CurlEasyDeleter {
    void operator()(CURL *AHandle) const { curl_easy_cleanup(AHandle); }
};

size_t appendToBody(char *AData, size_t ASize, size_t ACount, void *ABody) {
    static_cast<QByteArray *>(ABody)->append(AData, static_cast<qsizetype>(ASize * ACount));
    return ASize * ACount;
}

int abortWhenCancelled(void *ACancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto *cancelled = static_cast<const std::atomic_bool *>(ACancelled);
    return cancelled && cancelled->load() ? 1 : 0;
}

} // namespace

TclHttp::TclHttp() {
    // Thread-safe since libcurl 7.84; done here so that no Get pays for it.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

void TclHttp::SetTimeOut(int AValue) {
    if (AValue > 0)
        FTimeOut = AValue;
}

bool TclHttp::Get(const QString &AURL, QByteArray &ABody, const std::atomic_bool *ACancelled) {
    ABody.clear();
    FLastError.clear();
    std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
    if (!curl) {
        FLastError = QStringLiteral("cannot create a libcurl handle");
        return false;
    }
    const QByteArray url = AURL.toUtf8();
    const QByteArray userAgent = FUserAgent.toUtf8();
    char errorText[CURL_ERROR_SIZE] = {};
    CURL *handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.constData());
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FTimeOut));
    // libcurl measures a stall in whole seconds.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>((FTimeOut + 999) / 1000));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendToBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &ABody);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abortWhenCancelled);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, ACancelled);

    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK)
        FLastError = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(result));
    else if (status >= 400)
        FLastError = QStringLiteral("HTTP status %1").arg(status);
    if (FLastError.isEmpty())
        return true;
    ABody.clear();
    return false;
}
