/*
 * Serves registered byte blocks over HTTP and spoils chosen answers in a repeatable way. A request
 * passes through one handler, which draws a fault from a hash, replaces one that does not fit by
 * none, turns the result into a plan of status, position and lengths, and streams the body from
 * that plan. Server errors and redirects leave the handler before a plan is made. Handlers run on
 * several threads, so resources, request counts and the stop flag share one lock, while the served
 * counters are atomic. Stopping wakes the paused answers before it stops the server.
 */
#include "chaosServer.h"

#include "servedResource.h"

#include <algorithm>

namespace {

// Mixes by wrapping unsigned arithmetic, so inputs that differ by one, such as successive attempt
// numbers, give unrelated values, the same on every platform.
quint64 splitMix(quint64 AValue) {
    AValue += 0x9E3779B97F4A7C15ull;
    AValue = (AValue ^ (AValue >> 30)) * 0xBF58476D1CE4E5B9ull;
    AValue = (AValue ^ (AValue >> 27)) * 0x94D049BB133111EBull;
    return AValue ^ (AValue >> 31);
}

quint64 textHash(const std::string &AText) {
    quint64 hash = 0xCBF29CE484222325ull; // FNV-1a
    // The bytes must be unsigned: a signed char above 127 would be sign-extended and flip the
    // upper bits of the hash, making the draw depend on the platform.
    for (const unsigned char character : AText)
        hash = (hash ^ character) * 0x100000001B3ull;
    return hash;
}

// A value below ALimit (0 when ALimit is 0).
qint64 below(quint64 ARandom, qint64 ALimit) {
    return ALimit <= 0 ? 0 : static_cast<qint64>(ARandom % static_cast<quint64>(ALimit));
}

// AWholeFromStart: a range from the first byte to the end, which a server may answer as a whole request.
bool fitsRequest(ChaosFault AFault, bool ARanged, bool AWholeFromStart) {
    switch (AFault) {
    case ChaosFault::wholeForRange:
    case ChaosFault::wrongContentRange:
    case ChaosFault::shortBody:
    case ChaosFault::otherSuccess:
        return ARanged;
    case ChaosFault::truncatedResource:
        return !ARanged || AWholeFromStart;
    default:
        return true;
    }
}

} // namespace

const char *chaosFaultName(ChaosFault AFault) {
    // The order must follow the enum, since the value is the index; at() throws for a value
    // outside it.
    static constexpr std::array<const char *, chaosFaultCount> names = {"none",           "stall",
                                                                        "dropAfterBytes", "wholeForRange",
                                                                        "serverError",    "wrongContentRange",
                                                                        "shortBody",      "truncatedResource",
                                                                        "throttle",       "redirectLoop",
                                                                        "hugeHeader",     "otherSuccess",
                                                                        "gzipLabel"};
    return names.at(static_cast<size_t>(AFault));
}

ChaosServer::FaultMix ChaosServer::evenMix(int AFaultPercent, const std::vector<ChaosFault> &ALeftOut) {
    FaultMix mix;
    // Starts at 1 to skip none, which gets its weight below. With 20 percent and all 12 faults,
    // each weighs 20 and none weighs 80 * 12 = 960, so faults make up 240 of 1200. With every
    // fault left out all weights are 0, and draw() falls through to none.
    for (int value = 1; value < chaosFaultCount; ++value) {
        const auto fault = static_cast<ChaosFault>(value);
        if (std::find(ALeftOut.begin(), ALeftOut.end(), fault) == ALeftOut.end())
            mix.emplace_back(fault, AFaultPercent);
    }
    // The faults share AFaultPercent of the weight.
    mix.emplace_back(ChaosFault::none, (100 - AFaultPercent) * static_cast<int>(mix.size()));
    return mix;
}

ChaosServer::ChaosServer(const Options &AOptions)
    : FOptions(AOptions), FServer([&AOptions] {
          auto server = std::make_unique<httplib::Server>();
          // Copied by value because the library calls the factory later, when AOptions may be
          // gone.
          const int workers = AOptions.workerThreads;
          server->new_task_queue = [workers] {
              return new httplib::ThreadPool(static_cast<size_t>(workers));
          };
          return server;
      }()) {
    // The handler is registered before the server starts, so no request can arrive without it.
    FServer.server().Get(".*", [this](const httplib::Request &ARequest, httplib::Response &AResponse) {
        answer(ARequest, AResponse);
    });
    FServer.start();
}

ChaosServer::~ChaosServer() {
    stop();
}

void ChaosServer::addResource(const std::string &APath, const QByteArray &AContent) {
    // Hashed before taking the lock, so that a large resource does not hold up requests. Replacing
    // a resource keeps its fixed fault and mix.
    const std::string tag = entityTagOf(AContent);
    std::lock_guard lock(FLock);
    Resource &resource = FResources[APath];
    resource.content = AContent;
    resource.entityTag = tag;
}

void ChaosServer::setFixedFault(const std::string &APath, ChaosFault AFault) {
    std::lock_guard lock(FLock);
    // Creates the entry if the path is new, so faults may be set before the content; without an
    // entity tag the path still answers 404.
    FResources[APath].hasFixedFault = true;
    FResources[APath].fixedFault = AFault;
}

void ChaosServer::setFaultMix(const std::string &APath, const FaultMix &AMix) {
    std::lock_guard lock(FLock);
    FResources[APath].mix = AMix;
}

void ChaosServer::stop() {
    {
        // The flag changes under the lock, or a pause that has just tested it could miss the
        // notification and wait out its full time.
        std::lock_guard lock(FLock);
        FStopped = true;
    }
    FStopping.notify_all();
    FServer.stop();
}

std::array<int, chaosFaultCount> ChaosServer::servedFaults() const {
    std::array<int, chaosFaultCount> served{};
    for (int fault = 0; fault < chaosFaultCount; ++fault)
        served[fault] = FServed[fault].load();
    return served;
}

bool ChaosServer::pause(std::chrono::milliseconds ATime) {
    std::unique_lock lock(FLock);
    // The wait releases the lock, so other requests go on meanwhile. It returns the flag, hence
    // true here means the time passed undisturbed; once stopped, it returns false at once.
    return !FStopping.wait_for(lock, ATime, [this] { return FStopped; });
}

ChaosFault ChaosServer::draw(const std::string &APath, const std::string &ARange, quint64 &ARandom) {
    // Takes the lock itself, and the mutex is not recursive: callers must not hold it.
    std::lock_guard lock(FLock);
    const std::string key = APath + '\n' + ARange;
    // Counts per path and range, so a retry draws anew, while requests for other ranges do not
    // shift its sequence.
    const int attempt = FRequestCounts[key]++;
    ARandom = splitMix(FOptions.seed ^ textHash(key) ^ splitMix(static_cast<quint64>(attempt)));
    const Resource &resource = FResources[APath];
    if (resource.hasFixedFault)
        return resource.fixedFault;
    const FaultMix &mix = resource.mix.empty() ? FOptions.mix : resource.mix;
    int total = 0;
    for (const auto &[fault, weight] : mix)
        total += weight;
    // Walks the weights as adjoining intervals: with weights 20, 20 and 960, a pick of 25 misses
    // the first, becomes 5 and lands in the second.
    qint64 pick = below(ARandom, total);
    for (const auto &[fault, weight] : mix) {
        if (pick < weight)
            return fault;
        pick -= weight;
    }
    return ChaosFault::none;
}

void ChaosServer::answer(const httplib::Request &ARequest, httplib::Response &AResponse) {
    // A redirected request redirects again: the loop ends only with the client's limit.
    if (ARequest.has_param("hop")) {
        AResponse.set_redirect(url(ARequest.path) +
                                   "?hop=" + std::to_string(std::stoi(ARequest.get_param_value("hop")) + 1),
                               302);
        return;
    }
    const std::string range = ARequest.get_header_value("Range");
    quint64 random = 0;
    ChaosFault fault = draw(ARequest.path, range, random);
    QByteArray content;
    std::string entityTag;
    {
        // The copy shares its bytes with the stored array until one of them changes, so it is
        // cheap, and a resource replaced during the answer leaves this body and tag matching.
        std::lock_guard lock(FLock);
        const auto found = FResources.find(ARequest.path);
        if (found == FResources.end() || found->second.entityTag.empty()) {
            AResponse.status = 404;
            return;
        }
        content = found->second.content;
        entityTag = found->second.entityTag;
    }
    // The library would cut the answer to the range itself; this server answers ranges on its own terms.
    // The request object is the server's own, modifiable one, handed to the handler as const.
    const_cast<httplib::Request &>(ARequest).ranges.clear();
    const qint64 size = content.size();
    qint64 first = -1;
    qint64 last = -1;
    bool wholeFromStart = false;
    if (!range.empty()) {
        // A negative last stands for an open end. An empty resource has no satisfiable range, so a
        // range of it ends here with 416.
        if (!parseByteRange(range, first, last) || first >= size || (last >= 0 && last < first)) {
            AResponse.status = 416;
            AResponse.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        wholeFromStart = first == 0 && last < 0;
        // From here last is inclusive and inside the resource: with size 100, both -1 and 200
        // become 99.
        last = last < 0 ? size - 1 : std::min(last, size - 1);
    }
    if (!fitsRequest(fault, first >= 0, wholeFromStart))
        fault = ChaosFault::none;
    // A truncated resource comes as a whole answer, the range from the first byte ignored.
    if (fault == ChaosFault::truncatedResource)
        first = last = -1;
    // Counted only after unfitting faults became none; 404, 416 and the follow-up hops of a
    // redirect loop are not counted.
    ++FServed[static_cast<int>(fault)];
    // Mixed again so that the details of a fault do not depend on the remainder that selected it.
    random = splitMix(random);
    switch (fault) {
    case ChaosFault::serverError:
        AResponse.status = random % 2 ? 500 : 503;
        AResponse.set_content("The chaos server fails this request", "text/plain");
        return;
    case ChaosFault::redirectLoop:
        AResponse.set_redirect(url(ARequest.path) + "?hop=1", 302);
        return;
    case ChaosFault::hugeHeader: {
        const std::string line(8192, 'x');
        const qint64 lines = 8 + below(random, 120); // 64 KiB to 1 MiB
        for (qint64 i = 0; i < lines; ++i)
            AResponse.set_header("X-Chaos-Padding-" + std::to_string(i), line);
        break;
    }
    default:
        break;
    }
    const Plan answerPlan = plan(fault, size, first, last, random);
    // The handler has not returned, so the client sees not even a status line during the pause.
    if (answerPlan.stall && answerPlan.sentLength == 0) {
        (void)pause(FOptions.stallTime);
        AResponse.status = 503;
        return;
    }
    AResponse.status = answerPlan.status;
    AResponse.set_header("Accept-Ranges", "bytes");
    AResponse.set_header("ETag", entityTag);
    AResponse.set_header("Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT");
    if (answerPlan.gzipLabel)
        AResponse.set_header("Content-Encoding", "gzip");
    // Built from the plan, not from the request, so it names the bytes really sent: position 20
    // and length 10 of 100 give "bytes 20-29/100".
    if (answerPlan.contentRange)
        AResponse.set_header("Content-Range",
                             "bytes " + std::to_string(answerPlan.dataFirst) + "-" +
                                 std::to_string(answerPlan.dataFirst + answerPlan.bodyLength - 1) + "/" +
                                 std::to_string(size));
    sendBody(AResponse, content, answerPlan);
}

ChaosServer::Plan ChaosServer::plan(ChaosFault AFault, qint64 ASize, qint64 AFirst, qint64 ALast,
                                    quint64 ARandom) const {
    Plan result;
    if (AFirst >= 0) {
        result.status = 206;
        result.dataFirst = AFirst;
        result.bodyLength = ALast - AFirst + 1;
        result.contentRange = true;
    } else {
        result.bodyLength = ASize;
    }
    // Sent and announced lengths are equal unless a stall or a drop lowers the sent one;
    // sendBody() breaks off where they differ.
    result.sentLength = result.bodyLength;
    switch (AFault) {
    case ChaosFault::stall:
        // Half of the stalls come before the answer, the others after part of the body.
        result.stall = true;
        // The lowest bit picks the kind of stall, so it is shifted out before drawing the length;
        // otherwise an even body length would only allow odd lengths here.
        result.sentLength = ARandom % 2 == 0 ? 0 : below(ARandom >> 1, result.bodyLength);
        break;
    case ChaosFault::dropAfterBytes:
        // At most bodyLength - 1, so a body that is not empty always lacks at least its last byte.
        result.sentLength = below(ARandom, result.bodyLength);
        break;
    case ChaosFault::wholeForRange:
    case ChaosFault::otherSuccess:
        result.status = AFault == ChaosFault::otherSuccess ? 203 : 200;
        result.dataFirst = 0;
        result.bodyLength = result.sentLength = ASize;
        result.contentRange = false;
        break;
    case ChaosFault::gzipLabel:
        result.gzipLabel = true;
        break;
    case ChaosFault::wrongContentRange:
        if (ASize > 1) {
            // Moves on by 1 to ASize - 1 positions, wrapping round, so it never lands on AFirst
            // again: size 10, first 8 and a draw of 4 give 13 % 10 = 3. The length is then cut to
            // the 7 bytes left from there.
            result.dataFirst = (AFirst + 1 + below(ARandom, ASize - 1)) % ASize;
            result.bodyLength = result.sentLength = std::min(result.bodyLength, ASize - result.dataFirst);
        }
        break;
    case ChaosFault::shortBody:
    case ChaosFault::truncatedResource:
        if (result.bodyLength > 1)
            result.bodyLength = result.sentLength = 1 + below(ARandom, result.bodyLength - 1);
        break;
    case ChaosFault::throttle:
        result.throttled = true;
        break;
    default:
        break;
    }
    return result;
}

void ChaosServer::sendBody(httplib::Response &AResponse, const QByteArray &AContent, const Plan &APlan) {
    // The library calls the provider after answer() has returned, so content and plan are captured
    // by value.
    AResponse.set_content_provider(
        static_cast<size_t>(APlan.bodyLength), "application/octet-stream",
        [this, AContent, APlan](size_t AOffset, size_t ALength, httplib::DataSink &ASink) {
            const auto offset = static_cast<qint64>(AOffset);
            if (offset >= APlan.sentLength) {
                // What is left is never sent: the connection closes, after the stall if there is one.
                if (APlan.stall)
                    (void)pause(FOptions.stallTime);
                // Returning false aborts the answer: with 1000 bytes announced and 400 sent, the
                // client sees the connection end early.
                return false;
            }
            qint64 count = std::min<qint64>(static_cast<qint64>(ALength), APlan.sentLength - offset);
            if (APlan.throttled) {
                // The library asks again from the new offset after each block, so with the default
                // block and pause 1 MiB takes 1024 pauses, at least about two seconds.
                count = std::min<qint64>(count, static_cast<qint64>(FOptions.throttleBlock));
                if (!pause(FOptions.throttlePause))
                    return false;
            }
            if (!ASink.write(AContent.constData() + APlan.dataFirst + offset, static_cast<size_t>(count)))
                return false;
            // Counts a block only once its write has succeeded.
            FBodyBytesSent += count;
            return true;
        });
}
