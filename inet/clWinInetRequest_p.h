#pragma once
// An HTTP request handle: the request to send, the options set on it, and the answer of its last send.

#include "clWinInetParkedAnswers_p.h"
#include "clWinInetTransfer_p.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wininet {

struct RequestOptions {
    quint32 securityFlags = 0;
    bool decoding = false; // stored only: the layer hands bodies over as the server sent them
    std::string user;
    std::string password;
    std::string proxyUser;
    std::string proxyPassword;
    std::optional<INTERNET_CLIENT_CERTIFICATE> clientCertificate;
};

class Request : public TransferHandle {
public:
    Request(std::shared_ptr<Handle> AConnection, std::string AVerb, std::string AObjectName, quint32 AFlags,
            quintptr AContext);
    ~Request() override;

    RequestOptions &options() { return FOptions; }
    // Adds "Name: value" lines separated by CR LF by the HttpAddRequestHeaders modifiers.
    bool addHeaders(std::string_view AText, quint32 AModifiers);
    // Sends the request, following redirects, and receives the final answer's headers.
    quint32 send(const void *AOptional, quint32 AOptionalLength);

    bool answered() const { return FAnswered; }
    quint32 statusCode() const { return FAnswer.statusCode; }
    const std::string &statusText() const { return FAnswer.statusText; }
    // The answer's header lines, status line first, each ended by CR LF.
    std::string rawHeaders() const;
    // The size of the answer's body, -1 when the answer does not tell it.
    qint64 contentLength() const { return FAnswer.contentLength; }
    bool declaresRanges() const { return FAnswer.statusCode == 206 || FAnswer.acceptsByteRanges; }
    // The URL the final answer came from, after the redirects followed; empty before an answer.
    const std::string &url() const { return FAnswer.url; }

private:
    void configure(const void *AOptional, quint32 AOptionalLength);
    // The text that tells two requests alike for a kept answer, and whether this one may take such an answer
    // over or leave its own to be kept (see clWinInetParkedAnswers_p.h).
    void describe(const std::string &AUrl);
    bool takesParkedAnswer() const;
    bool leavesParkedAnswer() const;
    void takeOverAnswer(std::unique_ptr<ParkedAnswer> AParked);
    void headerLine(std::string_view ALine) override;
    void answerHeaderLine(std::string_view ALine);
    bool isFollowedRedirect() const;
    static int onConnected(void *ASelf, char *APrimaryIp, char *, int, int);

    const std::string FVerb;
    const std::string FObjectName;
    const quint32 FFlags;
    RequestOptions FOptions;
    std::vector<std::string> FHeaders;
    curl_slist *FHeaderList =
        nullptr; // built from FHeaders at each send; libcurl reads it during the transfer
    // Of the last send: see describe().
    std::string FDescription;
    bool FSendsBody = false;
    // "Range: bytes=0-", as the question about a resource asks it.
    bool FRangeWhole = false;
    // A single range from byte 0, as a part from the first byte asks it.
    bool FRangeFromStart = false;
    std::string FIfRange;
    bool FAnswered = false;
    Answer FAnswer;
};

} // namespace wininet
