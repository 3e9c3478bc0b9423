#pragma once
// An HTTP server of a test on 127.0.0.1 that serves given resources, with byte ranges, and answers each
// request either properly or with a fault drawn from a mix the test chooses. The draw for a request depends
// only on the seed, the path, the Range header and how often that same request came before, never on the
// order in which concurrent requests arrive: a seed gives the same faults again. Stops promptly, also with
// stalled or throttled answers in flight.

#include "localHttpServer.h"

#include <QByteArray>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// A fault that does not fit a request (one of a range for a request without one, a whole answer's for a
// range) gives the proper answer.
enum class ChaosFault {
    none,
    stall,             // no answer, or part of the body, then nothing until the stall time has passed
    dropAfterBytes,    // the connection closes after part of the body that Content-Length announced
    wholeForRange,     // a range is answered with 200 and the whole resource
    serverError,       // 500 or 503
    wrongContentRange, // a range is answered with the data of another position, which Content-Range names
    shortBody,         // a range is answered with fewer bytes, Content-Range and Content-Length saying so
    truncatedResource, // a whole answer (also to a range from byte 0 to the end) holds fewer bytes than the
                       // resource, Content-Length saying so
    throttle,          // the proper answer in small blocks with pauses
    redirectLoop,      // a redirect to a URL that redirects again, without end
    hugeHeader,        // the proper answer with header lines of hundreds of KiB
    otherSuccess,      // a range is answered with 203 and the whole resource
    gzipLabel,         // the proper answer labelled "Content-Encoding: gzip", its bytes not gzip
};
inline constexpr int chaosFaultCount = static_cast<int>(ChaosFault::gzipLabel) + 1;

const char *chaosFaultName(ChaosFault AFault);

class ChaosServer {
public:
    // Weights of the faults drawn for a request; ChaosFault::none is a proper answer.
    using FaultMix = std::vector<std::pair<ChaosFault, int>>;
    struct Options {
        quint64 seed = 1;
        FaultMix mix{{ChaosFault::none, 1}};
        // Answers served at once; the library queues the requests beyond.
        int workerThreads = 64;
        std::chrono::milliseconds stallTime{std::chrono::seconds(30)};
        size_t throttleBlock = 1024;
        std::chrono::milliseconds throttlePause{2};
    };
    // Every fault but those left out in equal parts, and proper answers for the rest of 100 percent.
    static FaultMix evenMix(int AFaultPercent, const std::vector<ChaosFault> &ALeftOut = {});

    explicit ChaosServer(const Options &AOptions);
    ~ChaosServer();
    ChaosServer(const ChaosServer &) = delete;
    ChaosServer &operator=(const ChaosServer &) = delete;

    // Any time, also while serving.
    void addResource(const std::string &APath, const QByteArray &AContent);
    // Every request of APath gets AFault, whatever the mix draws.
    void setFixedFault(const std::string &APath, ChaosFault AFault);
    // The requests of APath draw from AMix instead of the server's mix.
    void setFaultMix(const std::string &APath, const FaultMix &AMix);
    // Ends the stalls and pauses in flight, then stops the server.
    void stop();
    std::string url(const std::string &APath) const { return FServer.url(APath); }
    // The body bytes written to clients so far, over every answer.
    qint64 bodyBytesSent() const { return FBodyBytesSent.load(); }
    // How often each fault was served, by ChaosFault value.
    std::array<int, chaosFaultCount> servedFaults() const;

private:
    struct Resource {
        QByteArray content;
        std::string entityTag;
        bool hasFixedFault = false;
        ChaosFault fixedFault = ChaosFault::none;
        FaultMix mix; // empty: the server's
    };
    // The answer to a request of AResource; AFirst and ALast a satisfiable range, AFirst -1 without one.
    struct Plan {
        int status = 200;
        qint64 dataFirst = 0;  // the resource position the body starts at
        qint64 bodyLength = 0; // announced in Content-Length
        qint64 sentLength = 0; // sent before the connection closes or the stall starts
        bool contentRange = false;
        bool gzipLabel = false;
        bool throttled = false;
        bool stall = false; // where the sending stops; before the answer when nothing is sent
    };

    void answer(const httplib::Request &ARequest, httplib::Response &AResponse);
    ChaosFault draw(const std::string &APath, const std::string &ARange, quint64 &ARandom);
    Plan plan(ChaosFault AFault, qint64 ASize, qint64 AFirst, qint64 ALast, quint64 ARandom) const;
    void sendBody(httplib::Response &AResponse, const QByteArray &AContent, const Plan &APlan);
    // Waits for ATime; false as soon as the server stops.
    bool pause(std::chrono::milliseconds ATime);

    const Options FOptions;
    mutable std::mutex FLock;
    std::map<std::string, Resource> FResources;
    std::map<std::string, int> FRequestCounts; // by path and Range header
    std::array<std::atomic<int>, chaosFaultCount> FServed{};
    std::atomic<qint64> FBodyBytesSent{0};
    std::condition_variable FStopping;
    bool FStopped = false;
    LocalHttpServer FServer; // last: stopped before the state its handlers use goes
};
