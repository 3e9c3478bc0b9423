#pragma once
// Answers whose body nobody read, kept a short while for a request that asks for the same resource from its
// first byte.
//
// A download asks about its resource first and closes that request once it has the answer's headers; its
// first part then asks for the same resource from byte 0. Closing the first request with its body unread
// would cost its connection (and, over TLS, a handshake for the next), and the part's request a round trip
// more. Instead the closed request's transfer is kept here, as it stands: its answer, what arrived of its
// body, and its connection, which stays open and unread. A request that is sent for the same URL with the
// same headers, options and session, and a range from byte 0, takes that transfer over in place of sending:
// it gets the whole resource as a 200, as from a server that does not serve ranges, which every range
// request must accept. Only a plain GET is kept: a 200 with no byte of its body read and no cookie set, sent
// without a range and with every certificate check in force.
//
// A kept answer goes after a few seconds, or when too many are kept; its connection is then closed.

#include "clWinInetTransfer_p.h"

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

namespace wininet {

// The answer of a request as its headers told it.
struct Answer {
    std::vector<std::string> lines; // status line first
    quint32 statusCode = 0;
    std::string statusText;
    qint64 contentLength = -1;
    bool acceptsByteRanges = false;
    std::string location;
    std::string url; // after the redirects followed
};

struct ParkedAnswer {
    ParkedAnswer(TransferRun ARun, Answer AAnswer, curl_slist *AHeaderList);
    ~ParkedAnswer();
    ParkedAnswer(const ParkedAnswer &) = delete;
    ParkedAnswer &operator=(const ParkedAnswer &) = delete;

    TransferRun run;
    Answer answer;
    // The request's header lines, which the transfer's easy handle still points to.
    curl_slist *headerList;
};

// Keeps the answer of a request whose text is ARequest (see Request).
void parkAnswer(const std::string &ARequest, std::unique_ptr<ParkedAnswer> AAnswer);
// The kept answer of a request of that text, taken out; null when none is kept.
std::unique_ptr<ParkedAnswer> takeParkedAnswer(const std::string &ARequest);

} // namespace wininet
