#pragma once
// Answers whose body nobody read, kept a short while for a request that asks for the same resource from its
// first byte.
//
// A download asks about its resource first, with a range from its first byte to its end, and closes that
// request once it has the answer's headers; its first part then asks for the same resource from byte 0.
// Closing the first request with its body unread would cost its connection (and, over TLS, a handshake for
// the next), and the part's request a round trip more. Instead the closed request's transfer is kept here, as
// it stands: its answer, what arrived of its body, and its connection, which stays open and unread. A request
// that is sent for the same URL with the same headers, options and session, a range from byte 0 and, if it
// names one, the answer's own version in If-Range, takes that transfer over in place of sending: it gets the
// whole resource from byte 0 as a range answer that names the whole size, which a part from byte 0 reads up
// to its own length.
//
// Only an answer that tells the same size three times is kept: a 206 to "Range: bytes=0-" whose Content-Range
// runs from byte 0 to the last byte of the size it names, whose Content-Length is that size, and whose body
// has no content encoding. A server
// that ignored the range (a 200), or sent less, or from elsewhere, leaves nothing here: the part asks itself
// and checks what it gets against that first answer. Only a GET without a body, no cookie set, every
// certificate check in force, and none of the body read.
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
    std::string contentRange;
    std::string entityTag;
    std::string lastModified;
    std::string contentEncoding;

    // A 206 that holds the whole resource from byte 0, as it is (no content encoding), with the size told
    // alike by Content-Range's end, its total and Content-Length.
    bool holdsWholeRange() const;
    // What a request names in If-Range for this version: the strong entity tag, else the date.
    std::string rangeValidator() const;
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
// The kept answer of a request of that text, taken out; with AIfRange, only an answer of that version. Null when
// none is kept.
std::unique_ptr<ParkedAnswer> takeParkedAnswer(const std::string &ARequest, const std::string &AIfRange);

} // namespace wininet
