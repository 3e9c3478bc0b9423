#include "clWinInetTransferEngine_p.h"

#include "clWinInetCookies_p.h"

#include "inet/clIdlePool.h"

namespace wininet {

namespace {

// About as many as the transfers of several downloads at once; each holds well under 1 MiB. Never destroyed:
// a transfer may end while the process exits.
TclIdlePool<TransferEngine> &idleEngines() {
    static auto *idle = new TclIdlePool<TransferEngine>(10);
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

std::unique_ptr<TransferEngine> takeTransferEngine() {
    return idleEngines().Take();
}

void returnTransferEngine(std::unique_ptr<TransferEngine> AEngine) {
    if (!AEngine || !AEngine->easy || !AEngine->multi)
        return;
    AEngine->clear();
    idleEngines().Keep(std::move(AEngine));
}

} // namespace wininet
