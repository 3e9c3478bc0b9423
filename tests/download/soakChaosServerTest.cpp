// The chaos server that the soak scenarios run against: each fault looks on the wire as it claims, a seed
// gives the same faults again, and the server stops at once with stalled and throttled answers in flight.

#include "downloadFixture.h"
#include "support/chaosServer.h"

#include <curl/curl.h>

namespace {

// One transfer as the client saw it. A header that never came leaves its string empty, and the
// looksRight checks rely on that to tell a whole answer from a part.
struct Answer {
    CURLcode result = CURLE_OK;
    long status = 0;
    std::string contentRange;
    std::string contentEncoding;
    size_t headerBytes = 0;
    QByteArray body;
};

// The returned count must equal the bytes handed over, since curl aborts the transfer on any other
// value. The body arrives in pieces, so each call appends.
size_t collectBody(char *AData, size_t ASize, size_t ACount, void *AAnswer) {
    static_cast<Answer *>(AAnswer)->body.append(AData, static_cast<qsizetype>(ASize * ACount));
    return ASize * ACount;
}

// Curl calls this once per header line, the status line and the closing blank line included, and
// again for each answer of a redirect chain. So headerBytes adds up over the whole chain. Names
// are matched in exactly this spelling.
size_t collectHeader(char *AData, size_t ASize, size_t ACount, void *AAnswer) {
    auto *answer = static_cast<Answer *>(AAnswer);
    // Curl's buffer has no terminating zero, so the length must be given.
    const std::string line(AData, ASize * ACount);
    answer->headerBytes += line.size();
    const std::string name = "Content-Range: ";
    // From "Content-Range: bytes 100-1099/10000\r\n" this cuts the 15 characters of the name and
    // stops at the \r, which leaves "bytes 100-1099/10000".
    if (line.rfind(name, 0) == 0)
        answer->contentRange = line.substr(name.size(), line.find_first_of("\r\n") - name.size());
    const std::string encoding = "Content-Encoding: ";
    if (line.rfind(encoding, 0) == 0)
        answer->contentEncoding = line.substr(encoding.size(), line.find_first_of("\r\n") - encoding.size());
    return ASize * ACount;
}

// One GET as the engine's layer makes it (redirects followed up to a limit), without a time limit.
Answer fetch(const std::string &AUrl, const std::string &ARange = {}) {
    Answer answer;
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, AUrl.c_str());
    // Without a range no Range header goes out, and the request is for the whole resource.
    if (!ARange.empty())
        curl_easy_setopt(curl, CURLOPT_RANGE, ARange.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // A sixth redirect ends the transfer with CURLE_TOO_MANY_REDIRECTS, the result that the
    // redirectLoop case expects.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    answer.result = curl_easy_perform(curl);
    // Must be read before the cleanup frees the handle. After redirects it is the status of the
    // last answer.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_cleanup(curl);
    return answer;
}

// "bytes <first>-<last>/<size>" as first and last; (-1, -1) for anything else.
std::pair<qint64, qint64> rangeOf(const std::string &AContentRange) {
    long long first = -1;
    long long last = -1;
    long long size = 0;
    if (std::sscanf(AContentRange.c_str(), "bytes %lld-%lld/%lld", &first, &last, &size) != 3)
        return {-1, -1};
    return {first, last};
}

// The pattern repeats only after 251 * 251 = 63001 bytes, so within these 10000 a 1000-byte part
// taken from a wrong position cannot equal the right one.
const QByteArray resource = patternContent(10000);

// The name becomes the end of the test's name, so it must be unique and hold only letters, digits
// and underscores. An empty range asks for the whole resource.
struct FaultCase {
    const char *name;
    ChaosFault fault;
    std::string range;
    // Whether the answer is what the fault claims; AContent is the served resource.
    std::function<bool(const Answer &)> looksRight;
};

// Both ends of a range are inclusive: 100-1099 is 1099 - 100 + 1 = 1000 bytes, hence mid(100,
// 1000).
bool properPart(const Answer &AAnswer) {
    return AAnswer.result == CURLE_OK && AAnswer.status == 206 &&
           AAnswer.contentRange == "bytes 100-1099/10000" && AAnswer.body == resource.mid(100, 1000);
}

// The body is the resource's bytes at the position Content-Range names, as long as Content-Range says.
bool truthfulPart(const Answer &AAnswer) {
    // The answer is measured against its own Content-Range, not the range asked for, so callers
    // check the position themselves. A missing or malformed header gives first = -1 and is
    // rejected before mid uses it.
    const auto [first, last] = rangeOf(AAnswer.contentRange);
    return AAnswer.result == CURLE_OK && AAnswer.status == 206 && first >= 0 &&
           AAnswer.body == resource.mid(first, last - first + 1);
}

// Bodies are compared as sent: fetch does not ask curl to decode, so the gzipLabel row still sees
// the plain bytes under their gzip label.
const FaultCase faultCases[] = {
    {"none", ChaosFault::none, "100-1099", properPart},
    {"throttle", ChaosFault::throttle, "100-1099", properPart},
    // Header lines of 64 KiB and more, which a client may also refuse as too large.
    {"hugeHeader", ChaosFault::hugeHeader, "100-1099",
     [](const Answer &AAnswer) {
         return (properPart(AAnswer) && AAnswer.headerBytes >= 64 * 1024) ||
                AAnswer.result == CURLE_RECV_ERROR;
     }},
    {"wholeForRange", ChaosFault::wholeForRange, "100-1099",
     [](const Answer &AAnswer) {
         return AAnswer.status == 200 && AAnswer.contentRange.empty() && AAnswer.body == resource;
     }},
    {"otherSuccess", ChaosFault::otherSuccess, "100-1099",
     [](const Answer &AAnswer) {
         return AAnswer.status == 203 && AAnswer.contentRange.empty() && AAnswer.body == resource;
     }},
    {"gzipLabel", ChaosFault::gzipLabel, "100-1099",
     [](const Answer &AAnswer) { return properPart(AAnswer) && AAnswer.contentEncoding == "gzip"; }},
    {"serverError", ChaosFault::serverError, "100-1099",
     [](const Answer &AAnswer) { return AAnswer.status == 500 || AAnswer.status == 503; }},
    {"wrongContentRange", ChaosFault::wrongContentRange, "100-1099",
     [](const Answer &AAnswer) {
         // Header and body agree with each other, so only comparing the header with the requested
         // start reveals this fault.
         return truthfulPart(AAnswer) && rangeOf(AAnswer.contentRange).first != 100;
     }},
    {"shortBody", ChaosFault::shortBody, "100-1099",
     [](const Answer &AAnswer) {
         // The header admits the shortfall: "bytes 100-599/10000" with 500 bytes passes, and curl
         // reports no error.
         return truthfulPart(AAnswer) && rangeOf(AAnswer.contentRange).first == 100 &&
                AAnswer.body.size() < 1000;
     }},
    {"truncatedResource", ChaosFault::truncatedResource, "",
     [](const Answer &AAnswer) {
         // Curl finds the transfer complete, so only the known size of the resource shows that its
         // end is missing.
         return AAnswer.result == CURLE_OK && AAnswer.status == 200 &&
                AAnswer.body.size() < resource.size() && resource.startsWith(AAnswer.body);
     }},
    {"dropAfterBytes", ChaosFault::dropAfterBytes, "100-1099",
     [](const Answer &AAnswer) {
         // CURLE_PARTIAL_FILE means that the connection closed before the announced length
         // arrived. What did arrive must be a correct beginning, and an empty body counts as one.
         return AAnswer.result == CURLE_PARTIAL_FILE && resource.mid(100, 1000).startsWith(AAnswer.body);
     }},
    {"redirectLoop", ChaosFault::redirectLoop, "100-1099",
     [](const Answer &AAnswer) { return AAnswer.result == CURLE_TOO_MANY_REDIRECTS; }},
    // Nothing until the stall ends, then a refusal; or part of the body, then the connection closes.
    {"stall", ChaosFault::stall, "100-1099",
     [](const Answer &AAnswer) {
         return (AAnswer.status == 503 && AAnswer.body.isEmpty()) || AAnswer.result == CURLE_PARTIAL_FILE;
     }},
};

class ChaosServerFault : public ::testing::TestWithParam<FaultCase> {};

} // namespace

TEST_P(ChaosServerFault, AnswersAsTheFaultClaimsOnEveryRequest) {
    ChaosServer::Options options;
    // fetch has no time limit, so the server's stall decides how long a stalled request lasts.
    options.stallTime = std::chrono::milliseconds(100);
    ChaosServer server(options);
    server.addResource("/track.mp3", resource);
    server.setFixedFault("/track.mp3", GetParam().fault);
    // Several requests: the fault's details are drawn anew for each.
    for (int request = 0; request < 4; ++request) {
        const Answer answer = fetch(server.url("/track.mp3"), GetParam().range);
        EXPECT_TRUE(GetParam().looksRight(answer))
            << "request " << request << ": curl " << answer.result << ", status " << answer.status << ", "
            << answer.contentRange << ", " << answer.body.size() << " bytes";
    }
    // One count per fetch: the redirects that curl follows inside a single redirectLoop fetch must
    // not add to it.
    EXPECT_EQ(server.servedFaults()[static_cast<int>(GetParam().fault)], 4);
}

INSTANTIATE_TEST_SUITE_P(Faults, ChaosServerFault, ::testing::ValuesIn(faultCases),
                         [](const ::testing::TestParamInfo<FaultCase> &AInfo) { return AInfo.param.name; });

TEST(ChaosServer, TheSameSeedServesTheSameFaultsAndAnotherSeedOthers) {
    // Each call starts a new server and sends its requests one after another, so two runs with one
    // seed see the same sequence.
    const auto faultsOf = [](quint64 ASeed) {
        ChaosServer::Options options;
        options.seed = ASeed;
        options.mix = ChaosServer::evenMix(50, {ChaosFault::stall, ChaosFault::throttle});
        ChaosServer server(options);
        server.addResource("/track.mp3", resource);
        std::vector<std::string> answers;
        for (int request = 0; request < 30; ++request) {
            const std::string range =
                std::to_string(request * 100) + "-" + std::to_string(request * 100 + 99);
            // Requests 0, 3, 6 and so on ask for the whole resource, the others for 100 bytes
            // each: request 1 for 100-199, request 29 for 2900-2999.
            const Answer answer = fetch(server.url("/track.mp3"), request % 3 == 0 ? std::string() : range);
            // A proper answer to request 1 reads "0/206/bytes 100-199/10000/100". The URL stays
            // out of it, as each server may have another port.
            answers.push_back(std::to_string(answer.result) + "/" + std::to_string(answer.status) + "/" +
                              answer.contentRange + "/" + std::to_string(answer.body.size()));
        }
        return answers;
    };
    const std::vector<std::string> first = faultsOf(7);
    EXPECT_EQ(faultsOf(7), first);
    EXPECT_NE(faultsOf(8), first);
}

TEST(ChaosServer, StopsAtOnceWithStalledAndThrottledAnswersInFlight) {
    ChaosServer::Options options;
    // Far beyond the test's limit: only the stop can end these answers.
    options.stallTime = std::chrono::hours(1);
    options.throttlePause = std::chrono::hours(1);
    ChaosServer server(options);
    const std::vector<std::pair<std::string, ChaosFault>> paths = {
        {"/stall0", ChaosFault::stall}, {"/stall1", ChaosFault::stall}, {"/throttle", ChaosFault::throttle}};
    for (const auto &[path, fault] : paths) {
        server.addResource(path, resource);
        server.setFixedFault(path, fault);
    }
    // The threads use the server by reference, so they must be joined before it goes out of scope.
    // Each holds its own copy of the path.
    std::vector<std::thread> clients;
    for (const auto &[path, fault] : paths)
        clients.emplace_back([&server, path = path] { (void)fetch(server.url(path)); });
    // Every request has reached its fault before the stop.
    while (server.servedFaults()[static_cast<int>(ChaosFault::stall)] < 2 ||
           server.servedFaults()[static_cast<int>(ChaosFault::throttle)] < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The stop has to come before the joins: the clients have no time limit and would otherwise
    // wait out the hour.
    server.stop();
    for (std::thread &client : clients)
        client.join();
}
