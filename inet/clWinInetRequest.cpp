#include "clWinInetRequest_p.h"

#include "clWinInetCookies_p.h"
#include "clWinInetErrors_p.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace wininet {

namespace {

std::string_view trimmed(std::string_view AText) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!AText.empty() && blank(AText.front()))
        AText.remove_prefix(1);
    while (!AText.empty() && blank(AText.back()))
        AText.remove_suffix(1);
    return AText;
}

std::string_view headerName(std::string_view ALine) {
    return trimmed(ALine.substr(0, ALine.find(':')));
}

std::string_view headerValue(std::string_view ALine) {
    const size_t colon = ALine.find(':');
    return colon == std::string_view::npos ? std::string_view() : trimmed(ALine.substr(colon + 1));
}

bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool hasNameOf(const std::string &ALine, std::string_view AName) {
    return sameText(headerName(ALine), AName);
}

curl_blob pemBlob(const QByteArray &APem) {
    return curl_blob{const_cast<char *>(APem.constData()), static_cast<size_t>(APem.size()), CURL_BLOB_COPY};
}

// The security flags that waive a check of the certificate chain; the name check is libcurl's own.
constexpr quint32 chainWaivers = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
// Every flag that waives a check of the certificate.
constexpr quint32 anyWaiver = chainWaivers | SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_REVOCATION |
                              SECURITY_FLAG_IGNORE_WRONG_USAGE;

bool isWaived(quint32 AFlags, int AVerifyError) {
    switch (AVerifyError) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return AFlags & SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return AFlags & SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    default:
        return false;
    }
}

// The certificate authorities to trust instead of the system's, where the environment names a file of them,
// as it does for OpenSSL and the curl tool; null for the system's.
const char *trustedAuthoritiesFile() {
    static const std::string file = [] {
        for (const char *name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"})
            if (const char *value = std::getenv(name); value && *value)
                return std::string(value);
        return std::string();
    }();
    return file.empty() ? nullptr : file.c_str();
}

// Where the waivers of a connection travel from its TLS set-up to the verification of its peer.
int waiversIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// OpenSSL reports each fault of the chain here in turn. A waived fault is cleared, so that the chain's final
// result, which libcurl checks and reports, holds only the faults that were not waived.
int verifyChainStep(int APreverifyOk, X509_STORE_CTX *AStore) {
    if (APreverifyOk)
        return 1;
    const auto *ssl =
        static_cast<const SSL *>(X509_STORE_CTX_get_ex_data(AStore, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto flags = static_cast<quint32>(
        reinterpret_cast<quintptr>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), waiversIndex())));
    if (!isWaived(flags, X509_STORE_CTX_get_error(AStore)))
        return 0;
    X509_STORE_CTX_set_error(AStore, X509_V_OK);
    return 1;
}

// Called when the server asks for a client certificate and the request has none: the request goes on
// without one, and a handshake that then fails is told apart as a refusal for the missing certificate.
int onCertificateRequested(SSL *, X509 **, EVP_PKEY **) {
    noteClientCertificateRequested(true);
    return 0;
}

// libcurl makes a TLS context for each connection and calls this before the handshake.
CURLcode onTlsContext(CURL *, void *AContext, void *AWaivers) {
    auto *context = static_cast<SSL_CTX *>(AContext);
    noteClientCertificateRequested(false);
    SSL_CTX_set_ex_data(context, waiversIndex(), AWaivers);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &verifyChainStep);
    SSL_CTX_set_client_cert_cb(context, &onCertificateRequested);
    return CURLE_OK;
}

} // namespace

Request::Request(std::shared_ptr<Handle> AConnection, std::string AVerb, std::string AObjectName,
                 quint32 AFlags, quintptr AContext)
    : TransferHandle(hkRequest, std::move(AConnection), AContext), FVerb(std::move(AVerb)),
      FObjectName(std::move(AObjectName)), FFlags(AFlags) {}

Request::~Request() {
    if (leavesParkedAnswer()) {
        // The kept transfer must not call back into this request once it is gone.
        curl_easy_setopt(easy(), CURLOPT_PREREQFUNCTION, nullptr);
        parkAnswer(FDescription,
                   std::make_unique<ParkedAnswer>(releaseRun(), std::move(FAnswer), FHeaderList));
        return;
    }
    curl_slist_free_all(FHeaderList);
}

bool Request::addHeaders(std::string_view AText, quint32 AModifiers) {
    size_t begin = 0;
    while (begin < AText.size()) {
        size_t end = AText.find('\n', begin);
        if (end == std::string_view::npos)
            end = AText.size();
        const std::string_view line = trimmed(AText.substr(begin, end - begin));
        begin = end + 1;
        if (line.empty())
            continue;
        if (line.find(':') == std::string_view::npos || headerName(line).empty())
            return fail(ERROR_INVALID_PARAMETER);
        const std::string_view name = headerName(line);
        const auto present = std::find_if(FHeaders.begin(), FHeaders.end(),
                                          [name](const std::string &h) { return hasNameOf(h, name); });
        const bool isPresent = present != FHeaders.end();
        if (AModifiers & HTTP_ADDREQ_FLAG_REPLACE) {
            if (!isPresent && !(AModifiers & HTTP_ADDREQ_FLAG_ADD))
                return fail(ERROR_HTTP_HEADER_NOT_FOUND);
            if (isPresent)
                FHeaders.erase(present);
            if (!headerValue(line).empty())
                FHeaders.emplace_back(line);
        } else if (!(AModifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) || !isPresent) {
            FHeaders.emplace_back(line);
        }
    }
    return true;
}

quint32 Request::send(const void *AOptional, quint32 AOptionalLength) {
    if (!valid())
        return ERROR_INTERNET_INTERNAL_ERROR;
    configure(AOptional, AOptionalLength);
    FAnswered = false;
    FAnswer = Answer();
    notify(INTERNET_STATUS_SENDING_REQUEST);
    if (std::unique_ptr<ParkedAnswer> parked =
            takesParkedAnswer() ? takeParkedAnswer(FDescription, FIfRange) : nullptr) {
        takeOverAnswer(std::move(parked));
    } else if (const quint32 error = start()) {
        return error;
    }
    FAnswered = true;
    setLastResponseInfo(ERROR_SUCCESS, FAnswer.lines.empty() ? std::string() : FAnswer.lines.front());
    return ERROR_SUCCESS;
}

void Request::takeOverAnswer(std::unique_ptr<ParkedAnswer> AParked) {
    takeOver(std::move(AParked->run));
    // The transfer's request is sent: libcurl reads these lines no more, but must not point at freed ones.
    curl_easy_setopt(easy(), CURLOPT_HTTPHEADER, FHeaderList);
    FAnswer = std::move(AParked->answer);
    notify(INTERNET_STATUS_RECEIVING_RESPONSE);
    notify(INTERNET_STATUS_RESPONSE_RECEIVED);
}

void Request::describe(const std::string &AUrl) {
    const auto &connection = static_cast<const Connection &>(*parent());
    FRangeWhole = FRangeFromStart = false;
    FIfRange.clear();
    FDescription = AUrl + '\n' + std::to_string(FFlags) + '\n' + std::to_string(FOptions.securityFlags) +
                   '\n' + FOptions.user + '\n' + FOptions.password + '\n' + FOptions.proxyUser + '\n' +
                   FOptions.proxyPassword + '\n' + connection.session().describe() + '\n';
    if (FOptions.clientCertificate)
        FDescription.append(FOptions.clientCertificate->certificatePem.constData())
            .append(FOptions.clientCertificate->privateKeyPem.constData())
            .append("\n");
    for (const std::string &header : FHeaders) {
        if (hasNameOf(header, "Range")) {
            const std::string_view value = headerValue(header);
            FRangeWhole = value == "bytes=0-";
            FRangeFromStart = value.substr(0, 8) == "bytes=0-" && value.find(',') == std::string_view::npos;
        } else if (hasNameOf(header, "If-Range")) {
            FIfRange.assign(headerValue(header));
        } else {
            FDescription.append(header).append("\n");
        }
    }
}

bool Request::takesParkedAnswer() const {
    return FVerb == "GET" && !FSendsBody && FRangeFromStart;
}

bool Request::leavesParkedAnswer() const {
    const auto setsCookie = [](const std::string &ALine) { return hasNameOf(ALine, "Set-Cookie"); };
    return FAnswered && !FAnswer.lines.empty() && FVerb == "GET" && !FSendsBody && FRangeWhole &&
           FAnswer.holdsWholeRange() && !(FOptions.securityFlags & anyWaiver) && bodyUntouched() &&
           std::none_of(FAnswer.lines.begin() + 1, FAnswer.lines.end(), setsCookie);
}

void Request::configure(const void *AOptional, quint32 AOptionalLength) {
    CURL *curl = easy();
    prepareEasy();
    attachCookieStore(curl);
    const auto &connection = static_cast<const Connection &>(*parent());
    const std::string scheme = FFlags & INTERNET_FLAG_SECURE ? "https" : "http";
    const std::string url = scheme + "://" + connection.authority() + FObjectName;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    FSendsBody = AOptional && AOptionalLength > 0;
    describe(url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that began protected stays protected: https leads only to https.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                     FFlags & INTERNET_FLAG_SECURE ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &Request::onConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
    if (!connection.session().agent().empty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, connection.session().agent().c_str());

    if (FVerb == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (FVerb != "GET" || AOptionalLength > 0) {
        if (FVerb != "POST")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, FVerb.c_str());
        if (AOptional && AOptionalLength > 0) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(AOptionalLength));
            curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, static_cast<const char *>(AOptional));
        } else if (FVerb == "POST") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, "");
        }
    }

    curl_slist_free_all(FHeaderList);
    FHeaderList = nullptr;
    for (const std::string &header : FHeaders)
        FHeaderList = curl_slist_append(FHeaderList, header.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, FHeaderList);

    connection.session().applyProxy(curl, scheme);
    if (!FOptions.proxyUser.empty() || !FOptions.proxyPassword.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, FOptions.proxyUser.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, FOptions.proxyPassword.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    if (!FOptions.user.empty() || !FOptions.password.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, FOptions.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, FOptions.password.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    }

    // Each flag waives only the check it names: the chain's faults are judged one by one in the TLS
    // context, the host name by libcurl.
    const quint32 waivers = FOptions.securityFlags & chainWaivers;
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    if (const char *authorities = trustedAuthoritiesFile())
        curl_easy_setopt(curl, CURLOPT_CAINFO, authorities);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST,
                     FOptions.securityFlags & SECURITY_FLAG_IGNORE_CERT_CN_INVALID ? 0L : 2L);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &onTlsContext);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, reinterpret_cast<void *>(static_cast<quintptr>(waivers)));
    if (waivers) {
        // libcurl does not know of the waivers when it reuses a connection or a TLS session: one verified
        // with a waiver must not serve a later send with stricter flags.
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    if (FOptions.clientCertificate) {
        curl_blob certificate = pemBlob(FOptions.clientCertificate->certificatePem);
        curl_blob key = pemBlob(FOptions.clientCertificate->privateKeyPem);
        curl_easy_setopt(curl, CURLOPT_SSLCERT_BLOB, &certificate);
        curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, "PEM");
        curl_easy_setopt(curl, CURLOPT_SSLKEY_BLOB, &key);
        curl_easy_setopt(curl, CURLOPT_SSLKEYTYPE, "PEM");
    }
}

std::string Request::rawHeaders() const {
    std::string text;
    for (const std::string &line : FAnswer.lines)
        text.append(line).append("\r\n");
    return text;
}

void Request::headerLine(std::string_view ALine) {
    if (ALine.substr(0, 5) == "HTTP/") {
        if (FAnswer.lines.empty())
            notify(INTERNET_STATUS_RECEIVING_RESPONSE);
        // A redirect's answer or an interim one: the next answer replaces it whole.
        FAnswer = Answer();
        FAnswer.lines.assign(1, std::string(ALine));
        setLastServerLine(ALine);
        // "HTTP/1.1 200 OK": the code after the first blank, the text after the second
        const size_t codeBegin = std::min(ALine.find(' '), ALine.size());
        const std::string_view rest = trimmed(ALine.substr(codeBegin));
        std::from_chars(rest.data(), rest.data() + rest.size(), FAnswer.statusCode);
        const size_t textBegin = rest.find(' ');
        if (textBegin != std::string_view::npos)
            FAnswer.statusText = trimmed(rest.substr(textBegin));
    } else if (ALine.empty()) {
        if (FAnswer.lines.empty() || FAnswer.statusCode < 200)
            return;
        if (isFollowedRedirect()) {
            notify(INTERNET_STATUS_REDIRECT, FAnswer.location.c_str(),
                   static_cast<quint32>(FAnswer.location.size() + 1));
        } else {
            const char *url = nullptr;
            curl_easy_getinfo(easy(), CURLINFO_EFFECTIVE_URL, &url);
            FAnswer.url = url ? url : "";
            setBegan();
            notify(INTERNET_STATUS_RESPONSE_RECEIVED);
        }
    } else if (!FAnswer.lines.empty()) {
        answerHeaderLine(ALine);
    }
}

void Request::answerHeaderLine(std::string_view ALine) {
    FAnswer.lines.emplace_back(ALine);
    const std::string_view name = headerName(ALine);
    const std::string_view value = headerValue(ALine);
    if (sameText(name, "Content-Length")) {
        qint64 length = -1;
        if (std::from_chars(value.data(), value.data() + value.size(), length).ec == std::errc())
            FAnswer.contentLength = length;
    } else if (sameText(name, "Accept-Ranges")) {
        FAnswer.acceptsByteRanges = sameText(value, "bytes");
    } else if (sameText(name, "Location")) {
        FAnswer.location.assign(value);
    } else if (sameText(name, "Content-Range")) {
        FAnswer.contentRange.assign(value);
    } else if (sameText(name, "ETag")) {
        FAnswer.entityTag.assign(value);
    } else if (sameText(name, "Last-Modified")) {
        FAnswer.lastModified.assign(value);
    } else if (sameText(name, "Content-Encoding")) {
        FAnswer.contentEncoding.assign(value);
    }
}

// libcurl follows these when they name a location; any other answer past the informational ones is final.
bool Request::isFollowedRedirect() const {
    const bool redirect = FAnswer.statusCode == 301 || FAnswer.statusCode == 302 ||
                          FAnswer.statusCode == 303 || FAnswer.statusCode == 307 || FAnswer.statusCode == 308;
    return redirect && !FAnswer.location.empty();
}

int Request::onConnected(void *ASelf, char *APrimaryIp, char *, int, int) {
    auto &self = *static_cast<Request *>(ASelf);
    self.notify(INTERNET_STATUS_CONNECTED_TO_SERVER, APrimaryIp,
                static_cast<quint32>(std::strlen(APrimaryIp) + 1));
    return CURL_PREREQFUNC_OK;
}

} // namespace wininet
