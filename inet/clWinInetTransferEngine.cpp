#include "clWinInetTransferEngine_p.h"

#include "clWinInetCookies_p.h"

#include <deque>
#include <mutex>
#include <vector>

namespace wininet {

namespace {

// As many as the transfers of ten downloads at once to one server, each with the next one's request sent
// ahead; each holds well under 1 MiB and a connection.
constexpr size_t maxIdlePerServer = 20;
constexpr size_t maxIdle = 32;

class IdleEngines {
public:
    std::unique_ptr<TransferEngine> take(const std::string &AServer) {
        std::lock_guard lock(FLock);
        for (auto engine = FIdle.rbegin(); engine != FIdle.rend(); ++engine)
            if ((*engine)->server == AServer)
                return takeAt(std::next(engine).base());
        // Another server's: the one kept longest, whose connection is the least likely to serve again.
        return FIdle.empty() ? nullptr : takeAt(FIdle.begin());
    }

    // Keeps the engine; returns those it no longer keeps for the bounds, to be freed outside the lock.
    std::vector<std::unique_ptr<TransferEngine>> keep(std::unique_ptr<TransferEngine> AEngine) {
        std::vector<std::unique_ptr<TransferEngine>> dropped;
        std::lock_guard lock(FLock);
        const std::string &server = AEngine->server;
        size_t sameServer = 0;
        for (const auto &engine : FIdle)
            sameServer += engine->server == server;
        if (sameServer >= maxIdlePerServer)
            for (auto engine = FIdle.begin(); engine != FIdle.end(); ++engine)
                if ((*engine)->server == server) {
                    dropped.push_back(takeAt(engine));
                    break;
                }
        FIdle.push_back(std::move(AEngine));
        while (FIdle.size() > maxIdle)
            dropped.push_back(takeAt(FIdle.begin()));
        return dropped;
    }

private:
    std::unique_ptr<TransferEngine> takeAt(std::deque<std::unique_ptr<TransferEngine>>::iterator APosition) {
        std::unique_ptr<TransferEngine> engine = std::move(*APosition);
        FIdle.erase(APosition);
        return engine;
    }

    std::mutex FLock;
    // The engine kept last at the back.
    std::deque<std::unique_ptr<TransferEngine>> FIdle;
};

// Never destroyed: a transfer may end while the process exits.
IdleEngines &idleEngines() {
    static auto *idle = new IdleEngines;
    return *idle;
}

} // namespace

TransferEngine::TransferEngine() : easy(curl_easy_init()), multi(curl_multi_init()) {
    // The connection of the last transfer stays open for the next one to the same server; an idle engine
    // holds no more than that one.
    if (multi)
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
}

TransferEngine::~TransferEngine() {
    if (inMulti)
        curl_multi_remove_handle(multi, easy);
    if (easy)
        curl_easy_cleanup(easy);
    if (multi)
        curl_multi_cleanup(multi);
}

void TransferEngine::clear() {
    if (!easy)
        return;
    if (inMulti) {
        curl_multi_remove_handle(multi, easy);
        inMulti = false;
    }
    detachCookieFiles(easy);
    curl_easy_reset(easy);
}

std::unique_ptr<TransferEngine> takeTransferEngine(const std::string &AServer) {
    std::unique_ptr<TransferEngine> engine = idleEngines().take(AServer);
    if (!engine)
        engine = std::make_unique<TransferEngine>();
    engine->server = AServer;
    return engine;
}

void returnTransferEngine(std::unique_ptr<TransferEngine> AEngine) {
    if (!AEngine || !AEngine->easy || !AEngine->multi)
        return;
    AEngine->clear();
    (void)idleEngines().keep(std::move(AEngine));
}

} // namespace wininet
