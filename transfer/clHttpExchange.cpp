// The HTTP exchange of the threader core: opening and sending a request, answering authentication and
// certificate demands, checking the answer and turning its headers into the resource information.

#include "transfer/clCustomThreader.h"

#include "httpkit/clHttpAuth.h"
#include "httpkit/clHttpDate.h"
#include "httpkit/clHttpResponseHeader.h"
#include "inet/clWinInet.h"

namespace {

// Counts the first send too: after 401 or 407 a request goes out at most three more times.
constexpr qint32 maxSends = 4;
// Forced retries in a row: the tenth such error goes to the caller. Any other error that gets
// handled starts the count anew.
constexpr int maxForcedRetries = 9;
constexpr quint32 errorDialogFlags = FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                     FLAGS_ERROR_UI_FLAGS_GENERATE_DATA;

// Blanks and control characters off both ends.
QString trimControls(const QString &AText) {
    qsizetype first = 0;
    qsizetype last = AText.size();
    while (first < last && AText.at(first).unicode() <= 32)
        ++first;
    // The lower bound is first, not 0: for a text of three blanks both indexes end at 3 and the
    // result is empty.
    while (last > first && AText.at(last - 1).unicode() <= 32)
        --last;
    return AText.mid(first, last - first);
}

// The byte count of the converted text is passed, so that text outside ASCII reaches the peer whole.
void addHeader(HINTERNET ARequest, const QString &AHeader, quint32 AModifiers) {
    const QByteArray text = AHeader.toUtf8();
    (void)HttpAddRequestHeaders(ARequest, text.constData(), static_cast<qint32>(text.size()), AModifiers);
}

void setTextOption(HINTERNET ARequest, quint32 AOption, const QString &AValue) {
    const QByteArray text = AValue.toUtf8();
    (void)InternetSetOption(ARequest, AOption, text.constData(), static_cast<quint32>(text.size()));
}

// A text answer of HttpQueryInfo; empty when it cannot be read.
QString queryText(HINTERNET ARequest, quint32 AInfoLevel) {
    // The call without a buffer only asks for the length, so its result is ignored; a length still
    // 0 means there is nothing to read.
    quint32 length = 0;
    (void)HttpQueryInfo(ARequest, AInfoLevel, nullptr, &length, nullptr);
    if (length == 0)
        return QString();
    QByteArray buffer(static_cast<qsizetype>(length) + 1, '\0');
    quint32 bufferLength = static_cast<quint32>(buffer.size());
    if (!HttpQueryInfo(ARequest, AInfoLevel, buffer.data(), &bufferLength, nullptr))
        return QString();
    // Bounded by the length announced first, so that the spare byte of the buffer never becomes
    // part of the text.
    return QString::fromUtf8(buffer.constData(), qMin<qsizetype>(bufferLength, length));
}

// Where the answer came from, after the library's redirects; empty when it cannot be read.
QString answerUrl(HINTERNET ARequest) {
    quint32 length = 0;
    (void)InternetQueryOption(ARequest, INTERNET_OPTION_URL, nullptr, &length);
    QByteArray buffer(static_cast<qsizetype>(length), '\0');
    if (length == 0 || !InternetQueryOption(ARequest, INTERNET_OPTION_URL, buffer.data(), &length))
        return QString();
    return QString::fromUtf8(buffer.constData(), length);
}

} // namespace

quint32 TclCustomThreader::RequestFlags() const {
    quint32 flags = INTERNET_FLAG_RELOAD;
    if (FKeepConnection)
        flags |= INTERNET_FLAG_KEEP_CONNECTION;
    if (FURLParser.UrlType() == utHTTPS)
        flags |= INTERNET_FLAG_SECURE;
    return flags;
}

// The open is fired before the request is returned, so callers can use its handle at once. Headers
// are not added here: that has to happen between this call and the send.
std::unique_ptr<TclHttpOpenRequestAction> TclCustomThreader::OpenRequest(TclConnectAction *AConnect,
                                                                         const QString &AVerb) {
    auto request = std::make_unique<TclHttpOpenRequestAction>(
        Connection(), AConnect->Internet(), AConnect->hResource(), AVerb, FURLParser.AbsolutePath(),
        QString(), QString(), nullptr, RequestFlags());
    request->FireAction(AdjustTimeOut(FTimeOut), false);
    return request;
}

void TclCustomThreader::AddRequestHeaders(TclHttpOpenRequestAction *ARequest) {
    const HINTERNET request = ARequest->hResource();
    // The configured lines go in first. Headers are added only where their name is new, so an
    // Accept-Encoding or Proxy-Authorization among these lines takes precedence over the ones
    // below. Trimming keeps empty entries at either end from adding blank lines to the header
    // block.
    if (!FRequestHeader.isEmpty())
        addHeader(request, trimControls(FRequestHeader.join(QStringLiteral("\r\n"))),
                  HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    if (FAllowCompression) {
        addHeader(request, QStringLiteral("Accept-Encoding: gzip"), HTTP_ADDREQ_FLAG_ADD_IF_NEW);
        // Has the library decode the compressed body, so that reading yields the plain bytes.
        const quint32 enabled = 0xFFFFFFFF;
        (void)InternetSetOption(request, INTERNET_OPTION_HTTP_DECODING, &enabled, sizeof(enabled));
    }
    // Basic credentials for the proxy go with the first send, without waiting for a 407. Under
    // atAutoDetect nothing is added here; SetProxyCredentials supplies them once the proxy asks.
    if (!FHttpProxySettings.Server().isEmpty() && FHttpProxySettings.AuthorizationType() == atBasic &&
        (!FHttpProxySettings.UserName().isEmpty() || !FHttpProxySettings.Password().isEmpty())) {
        QString authorization;
        if (TclHttpAuthorization::Authorize(FURLParser, QString(), FHttpProxySettings.UserName(),
                                            FHttpProxySettings.Password(),
                                            QStringList{QStringLiteral("Basic")}, this, authorization))
            addHeader(request, QStringLiteral("Proxy-Authorization: ") + authorization,
                      HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    }
}

// Sends and checks in rounds on the same request handle, so credentials set after one answer apply
// to the next send. Returns when CheckResponse accepts the answer; errors other than an
// authentication demand that can be met here go to the caller.
void TclCustomThreader::SendWithAuthentication(TclHttpOpenRequestAction *ARequest) {
    for (qint32 sends = 1;; ++sends) {
        {
            // Each round gets a send action of its own, gone before the answer is checked. It
            // carries no headers and no body: the headers are already on the request.
            TclHttpSendRequestAction send(Connection(), ARequest->Internet(), ARequest->hResource(),
                                          QString(), nullptr, 0);
            SendRequest(ARequest, &send);
        }
        try {
            CheckResponse(ARequest);
            return;
        } catch (const EclInternetError &error) {
            // The code of this threader's own answer: a record shared with other threaders may hold
            // another's.
            const qint32 code = error.ErrorCode();
            // Tested before any credentials are set, since no send would follow to use them: 401
            // on sends one to three leads to another try, on the fourth to the caller.
            if (sends >= maxSends)
                throw;
            if (code == 401) {
                if (FUseInternetErrorDialog)
                    (void)InternetErrorDlg(nullptr, ARequest->hResource(), 0, 0, nullptr);
                else
                    SetServerCredentials(ARequest);
            } else if (code == 407) {
                // Without the dialog only atAutoDetect can react to a 407. Basic had its turn in
                // AddRequestHeaders, and a repeat would send the same request again.
                if (FUseInternetErrorDialog)
                    (void)InternetErrorDlg(nullptr, ARequest->hResource(), 0, 0, nullptr);
                else if (FHttpProxySettings.AuthorizationType() == atAutoDetect)
                    SetProxyCredentials(ARequest);
                else
                    throw;
            } else {
                throw;
            }
        }
        // A stopped threader returns normally although the last answer was a refusal, so callers
        // must test Terminated() before they use the answer.
        if (Terminated())
            return;
    }
}

// Fires the same send action until it succeeds or an error cannot be handled. The status of the
// answer plays no part here; CheckResponse looks at it afterwards.
void TclCustomThreader::SendRequest(TclHttpOpenRequestAction *ARequest, TclHttpSendRequestAction *ASend) {
    qint32 lastHandledCode = 0;
    int forcedRetries = 0;
    for (;;) {
        try {
            ASend->FireAction(AdjustTimeOut(FTimeOut), false);
            return;
        } catch (const EclTimeoutInternetError &) {
            // A timeout goes straight to the caller, with neither a retry nor a dialog.
            throw;
        } catch (const EclInternetError &error) {
            if (error.ErrorCode() == static_cast<qint32>(ERROR_INTERNET_FORCE_RETRY)) {
                if (++forcedRetries > maxForcedRetries)
                    throw;
                // The library itself asks for the repeat, so nothing is handled and
                // lastHandledCode stays as it was.
                continue;
            }
            forcedRetries = 0;
            // The same code again means that handling it did not help. This ends the loop for an
            // expired certificate when cfIgnoreDateInvalid is not set: HandleSendError returns
            // true for it all the same, and the second failure is thrown.
            if (error.ErrorCode() == lastHandledCode)
                throw;
            lastHandledCode = error.ErrorCode();
            if (!HandleSendError(ARequest, lastHandledCode))
                throw;
        }
    }
}

// True means "send again", not "solved": whether the step helped shows only in the next send. With
// the dialog in use, every outcome but a cancel counts as true.
bool TclCustomThreader::HandleSendError(TclHttpOpenRequestAction *ARequest, qint32 ACode) {
    if (FUseInternetErrorDialog)
        return InternetErrorDlg(nullptr, ARequest->hResource(), static_cast<quint32>(ACode), errorDialogFlags,
                                nullptr) != ERROR_CANCELLED;
    switch (static_cast<quint32>(ACode)) {
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_INVALID_CA:
        // Which of the three errors occurred does not matter: all configured exceptions are set
        // together, so one call covers a certificate that is both expired and issued for another
        // name.
        ApplyCertificateFlags(ARequest);
        return true;
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
        SupplyClientCertificate(ARequest);
        return true;
    default:
        return false;
    }
}

void TclCustomThreader::ApplyCertificateFlags(TclHttpOpenRequestAction *ARequest) {
    if (FURLParser.UrlType() != utHTTPS)
        return;
    quint32 flags = 0;
    quint32 length = sizeof(flags);
    // The present flags are read first because the option is written as a whole: the configured
    // bits are added to them, and those already set survive.
    if (!InternetQueryOption(ARequest->hResource(), INTERNET_OPTION_SECURITY_FLAGS, &flags, &length))
        throw EclInternetError::CreateByLastError();
    const std::pair<TclCertificateVerifyFlag, quint32> bits[] = {
        {cfIgnoreCommonNameInvalid, SECURITY_FLAG_IGNORE_CERT_CN_INVALID},
        {cfIgnoreDateInvalid, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID},
        {cfIgnoreUnknownAuthority, SECURITY_FLAG_IGNORE_UNKNOWN_CA},
        {cfIgnoreRevocation, SECURITY_FLAG_IGNORE_REVOCATION},
        {cfIgnoreWrongUsage, SECURITY_FLAG_IGNORE_WRONG_USAGE},
    };
    for (const auto &[member, bit] : bits)
        if (FCertificateFlags.Contains(member))
            flags |= bit;
    if (!InternetSetOption(ARequest->hResource(), INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof(flags)))
        throw EclInternetError::CreateByLastError();
}

void TclCustomThreader::SupplyClientCertificate(TclHttpOpenRequestAction *ARequest) {
    // Forgets the choice of an earlier demand, so that an old certificate is not sent when the
    // handler declines or none is assigned.
    FCertificate = nullptr;
    FCertificateHandled = false;
    if (OnGetCertificate)
        Synchronize([this] {
            TclCertificateList extraCertificates;
            OnGetCertificate(this, FCertificate, &extraCertificates, FCertificateHandled);
        });
    // Nobody decided: the request stays unchanged, and SendRequest gives up when the same demand
    // comes back.
    if (!FCertificateHandled)
        return;
    bool done;
    if (FCertificate) {
        const INTERNET_CLIENT_CERTIFICATE context{FCertificate->CertificatePem(),
                                                  FCertificate->PrivateKeyPem()};
        done = InternetSetOption(ARequest->hResource(), INTERNET_OPTION_CLIENT_CERT_CONTEXT, &context,
                                 sizeof(context));
    } else {
        // Handled without a certificate is a decision too: the null context tells the library to
        // go on without one.
        done = InternetSetOption(ARequest->hResource(), INTERNET_OPTION_CLIENT_CERT_CONTEXT, nullptr, 0);
    }
    if (!done)
        throw EclInternetError::CreateByLastError();
}

// The returned number counts only when AKnown comes back true.
qint32 TclCustomThreader::QueryStatusCode(TclHttpOpenRequestAction *ARequest, bool &AKnown) const {
    quint32 code = 0;
    quint32 length = sizeof(code);
    AKnown = HttpQueryInfo(ARequest->hResource(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code,
                           &length, nullptr);
    return static_cast<qint32>(code);
}

// Stores headers, status and final address before it judges the status, so that they are there for
// a failed answer too.
void TclCustomThreader::CheckResponse(TclHttpOpenRequestAction *ARequest) {
    ReadResponseHeaders(ARequest);
    bool known = false;
    const qint32 code = QueryStatusCode(ARequest, known);
    if (!known) {
        // An answer without a readable status is recorded as an error but not thrown, so the send
        // counts as done.
        RecordError(QString(), QStringLiteral("Status Code"), 0);
        return;
    }
    EnsureResourceInfo();
    JobResourceInfo()->SetStatus(code, queryText(ARequest->hResource(), HTTP_QUERY_STATUS_TEXT));
    JobResourceInfo()->SetURL(answerUrl(ARequest->hResource()));
    // The status travels as the exception's error code, by which SendWithAuthentication tells 401
    // and 407 from the rest. Codes below 400 pass.
    if (code >= 400)
        throw EclInternetError(QStringLiteral("HTTP resource access error occured, code = %1").arg(code),
                               code);
}

void TclCustomThreader::ReadResponseHeaders(TclHttpOpenRequestAction *ARequest) {
    FResponseHeader.clear();
    QStringList lines =
        queryText(ARequest->hResource(), HTTP_QUERY_RAW_HEADERS_CRLF).split(QStringLiteral("\r\n"));
    // The raw headers end with an empty line, which the split turns into empty entries: a status
    // line and one header give four pieces, of which the last two go. An unreadable answer leaves
    // an empty list.
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    FResponseHeader = lines;
}

bool TclCustomThreader::AnswersRange(TclHttpOpenRequestAction *ARequest) const {
    bool known = false;
    // The call must stand left of the test of known, because it is the call that sets it.
    return QueryStatusCode(ARequest, known) == 206 && known;
}

// Works on the lines CheckResponse stored, so it must follow a finished send. A size of 0 stands
// for "not usable": the steps below may take back the size set first, and the seek probe at the
// end runs only if it is still there.
void TclCustomThreader::ParseResponseHeaders(TclHttpOpenRequestAction *ARequest) {
    const TclHttpResponseHeader header(FResponseHeader);
    bool isNumber = false;
    const qint64 size = header.ContentLength().toLongLong(&isNumber);
    // A missing, unreadable or zero Content-Length leaves the size as it was.
    if (isNumber && size > 0) {
        EnsureResourceInfo();
        JobResourceInfo()->SetSize(size);
    }
    if (!header.LastModified().isEmpty()) {
        EnsureResourceInfo();
        JobResourceInfo()->SetDate(HttpDateToLocalDateTime(header.LastModified()));
    } else if (!header.Date().isEmpty()) {
        EnsureResourceInfo();
        JobResourceInfo()->SetDate(HttpDateToLocalDateTime(header.Date()));
    } else if (JobResourceInfo() &&
               header.AcceptRanges().compare(QStringLiteral("bytes"), Qt::CaseInsensitive) != 0 &&
               !AnswersRange(ARequest)) {
        // Neither a date nor a sign of range support: a plain 200 with Content-Length 5000 ends
        // with size 0 here, while "Accept-Ranges: bytes" or a 206 would keep the 5000.
        JobResourceInfo()->SetSize(0);
    }
    if (!header.ContentType().isEmpty()) {
        EnsureResourceInfo();
        JobResourceInfo()->SetContentType(header.ContentType());
    } else if (JobResourceInfo()) {
        // Without a content type the size is dropped even if the server supports ranges.
        JobResourceInfo()->SetSize(0);
    }
    if (!header.ContentDisposition().isEmpty()) {
        EnsureResourceInfo();
        JobResourceInfo()->SetContentDisposition(header.ContentDisposition());
    }
    // A search within the value, so gzip is also found in a list of several encodings, in any
    // case.
    if (header.ContentEncoding().toLower().contains(QStringLiteral("gzip"))) {
        EnsureResourceInfo();
        JobResourceInfo()->SetCompressed(true);
    }
    if (JobResourceInfo() && JobResourceInfo()->Size() > 0) {
        // The probe's position is 64 bits wide: a low word equal to INVALID_SET_FILE_POINTER is a real size
        // (8 GiB - 1, say) when the call left no error.
        qint32 sizeHigh = 0;
        // Seeking to the end only tests whether the library can position within this resource; the
        // position itself is not used.
        const quint32 sizeLow = InternetSetFilePointer(ARequest->hResource(), 0, &sizeHigh, FILE_END, 0);
        if (sizeLow != INVALID_SET_FILE_POINTER || GetLastError() == ERROR_SUCCESS) {
            EnsureResourceInfo();
            JobResourceInfo()->SetAllowsRandomAccess(true);
        }
    }
}

// Empty values are left out, so they do not overwrite what the handle already has. The options act
// on the next send of this request.
void TclCustomThreader::SetServerCredentials(TclHttpOpenRequestAction *ARequest) {
    if (!FURLParser.UserName().isEmpty())
        setTextOption(ARequest->hResource(), INTERNET_OPTION_USERNAME, FURLParser.UserName());
    if (!FURLParser.Password().isEmpty())
        setTextOption(ARequest->hResource(), INTERNET_OPTION_PASSWORD, FURLParser.Password());
}

void TclCustomThreader::SetProxyCredentials(TclHttpOpenRequestAction *ARequest) {
    if (!FHttpProxySettings.UserName().isEmpty())
        setTextOption(ARequest->hResource(), INTERNET_OPTION_PROXY_USERNAME, FHttpProxySettings.UserName());
    if (!FHttpProxySettings.Password().isEmpty())
        setTextOption(ARequest->hResource(), INTERNET_OPTION_PROXY_PASSWORD, FHttpProxySettings.Password());
}

void TclCustomThreader::QueryHttpInfo(TclConnectAction *AConnect) {
    // Always a request of its own, freed at the end whatever KeepConnection says: its body is never read.
    const std::unique_ptr<TclHttpOpenRequestAction> request = OpenRequest(AConnect, QStringLiteral("GET"));
    AddRequestHeaders(request.get());
    SendWithAuthentication(request.get());
    // After a stop the last answer may still be a 401 or 407, whose headers describe the error
    // page and not the resource.
    if (!Terminated())
        ParseResponseHeaders(request.get());
}
