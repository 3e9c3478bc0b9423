#include "clWinInetTransfer_p.h"

#include "clWinInetErrors_p.h"

#include <algorithm>
#include <cstring>

namespace wininet {

namespace {

// libcurl's receive buffer; larger than its 16 KiB default, which costs a perform per two 8 KiB reads.
constexpr long receiveBufferSize = 256 * 1024;
// The spill buffer holds what one perform delivers beyond the caller's buffer before the transfer pauses.
constexpr size_t spillSize = 2 * receiveBufferSize;
// curl_multi_poll returns at the latest after this, or earlier when libcurl's own timers are due; a close
// wakes it at once.
constexpr int pollLimitMs = 1000;

// The server a transfer under the connection handle reaches: its service and address.
std::string serverOf(const Handle &AConnection) {
    const auto &connection = static_cast<const Connection &>(AConnection);
    return std::to_string(connection.service()) + " " + connection.authority();
}

TransferRun freshRun(const Handle &AConnection) {
    TransferRun run;
    run.engine = takeTransferEngine(serverOf(AConnection));
    return run;
}

size_t discardData(char *, size_t, size_t ACount, void *) {
    return ACount;
}

} // namespace

TransferHandle::TransferHandle(HandleKind AKind, std::shared_ptr<Handle> AParent, quintptr AContext)
    : Handle(AKind, std::move(AParent), AContext), FRun(freshRun(*parent())), FEasy(FRun.engine->easy),
      FMulti(FRun.engine->multi), FWakeMulti(FMulti) {}

TransferHandle::~TransferHandle() {
    returnTransferEngine(std::move(FRun.engine));
}

void TransferHandle::wake() {
    std::lock_guard lock(FWakeLock);
    if (FWakeMulti)
        curl_multi_wakeup(FWakeMulti);
}

TransferRun TransferHandle::releaseRun() {
    // Whatever libcurl delivers or reports before another handle takes the run over must not reach this one.
    curl_easy_setopt(FEasy, CURLOPT_WRITEFUNCTION, &discardData);
    curl_easy_setopt(FEasy, CURLOPT_HEADERFUNCTION, &discardData);
    curl_easy_setopt(FEasy, CURLOPT_ERRORBUFFER, nullptr);
    FEasy = nullptr;
    {
        std::lock_guard lock(FWakeLock);
        FWakeMulti = nullptr;
    }
    return std::move(FRun);
}

void TransferHandle::takeOver(TransferRun ARun) {
    std::unique_ptr<TransferEngine> own = std::move(FRun.engine);
    FRun = std::move(ARun);
    FEasy = FRun.engine->easy;
    FMulti = FRun.engine->multi;
    {
        std::lock_guard lock(FWakeLock);
        FWakeMulti = FMulti;
    }
    attachCallbacks();
    // A close that woke this handle's own multi handle just before is seen here.
    if (isClosed())
        curl_multi_wakeup(FMulti);
    // No wake-up reaches the own engine any more: it goes back at once, with the connection it may have
    // brought from the pool, for the next request to its server (a download about to start, say).
    returnTransferEngine(std::move(own));
}

void TransferHandle::attachCallbacks() {
    curl_easy_setopt(FEasy, CURLOPT_ERRORBUFFER, FErrorBuffer);
    curl_easy_setopt(FEasy, CURLOPT_WRITEFUNCTION, &TransferHandle::onBody);
    curl_easy_setopt(FEasy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(FEasy, CURLOPT_HEADERFUNCTION, &TransferHandle::onHeader);
    curl_easy_setopt(FEasy, CURLOPT_HEADERDATA, this);
}

void TransferHandle::prepareEasy() {
    FRun.engine->clear();
    curl_easy_setopt(FEasy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(FEasy, CURLOPT_BUFFERSIZE, receiveBufferSize);
    attachCallbacks();
}

quint32 TransferHandle::start() {
    FRun.began = FRun.finished = FRun.paused = FRun.bodyTaken = false;
    FRun.result = CURLE_OK;
    FErrorBuffer[0] = '\0';
    FRun.lastServerLine.clear();
    FRun.spillBegin = FRun.spillEnd = 0;
    if (curl_multi_add_handle(FMulti, FEasy) != CURLM_OK)
        return ERROR_INTERNET_INTERNAL_ERROR;
    FRun.engine->inMulti = FRun.startedOnce = true;
    if (const quint32 error = runUntil([this] { return FRun.began; }))
        return error;
    // Once the answer began, a later failure belongs to the reads, after the bytes that did arrive.
    return !FRun.began && FRun.result != CURLE_OK ? failure() : ERROR_SUCCESS;
}

quint32 TransferHandle::read(void *ABuffer, quint32 ASize, quint32 &ARead) {
    ARead = 0;
    if (isClosed())
        return ERROR_INTERNET_OPERATION_CANCELLED;
    if (ASize == 0)
        return ERROR_SUCCESS;
    quint32 error = ERROR_SUCCESS;
    ARead = fill(ABuffer, ASize, [this, &error] {
        if (FDestLength == 0 && !FRun.finished)
            error = runUntil([this] { return FDestLength > 0; });
        if (!error && FDestLength == 0 && FRun.finished && FRun.result != CURLE_OK)
            error = failure();
    });
    return error;
}

quint32 TransferHandle::readArrived(void *ABuffer, quint32 ASize) {
    if (isClosed())
        return 0;
    return fill(ABuffer, ASize, [this] {
        // What the socket holds already comes without a wait: libcurl reads it and returns at once.
        int running = 0;
        if (FDestLength == 0 && !FRun.finished && curl_multi_perform(FMulti, &running) == CURLM_OK)
            collectResult();
    });
}

template <class Drive> quint32 TransferHandle::fill(void *ABuffer, quint32 ASize, Drive ADrive) {
    FDest = static_cast<char *>(ABuffer);
    FDestSize = ASize;
    FDestLength = takeSpill();
    if (FDestLength == 0) {
        if (FRun.paused) { // the spill buffer is empty now: let libcurl hand over what it held back
            FRun.paused = false;
            curl_easy_pause(FEasy, CURLPAUSE_CONT);
        }
        ADrive();
    }
    const auto count = static_cast<quint32>(FDestLength);
    FRun.bodyTaken = FRun.bodyTaken || count > 0;
    FDest = nullptr;
    FDestSize = FDestLength = 0;
    return count;
}

quint32 TransferHandle::failure() const {
    return errorFromCurl(FRun.result, FEasy, FErrorBuffer);
}

template <class Condition> quint32 TransferHandle::runUntil(Condition ACondition) {
    for (;;) {
        if (isClosed())
            return ERROR_INTERNET_OPERATION_CANCELLED;
        int running = 0;
        if (curl_multi_perform(FMulti, &running) != CURLM_OK)
            return ERROR_INTERNET_INTERNAL_ERROR;
        collectResult();
        if (ACondition() || FRun.finished)
            return ERROR_SUCCESS;
        if (curl_multi_poll(FMulti, nullptr, 0, pollLimitMs, nullptr) != CURLM_OK)
            return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

void TransferHandle::collectResult() {
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(FMulti, &left)) {
        if (message->msg == CURLMSG_DONE) {
            FRun.finished = true;
            FRun.result = message->data.result;
        }
    }
}

quint32 TransferHandle::takeSpill() {
    const size_t count = std::min(FDestSize, FRun.spillEnd - FRun.spillBegin);
    if (count == 0)
        return 0;
    std::memcpy(FDest, FRun.engine->spill.get() + FRun.spillBegin, count);
    FRun.spillBegin += count;
    if (FRun.spillBegin == FRun.spillEnd)
        FRun.spillBegin = FRun.spillEnd = 0;
    return static_cast<quint32>(count);
}

bool TransferHandle::spillHasRoom(size_t ASize) const {
    return std::max(FRun.engine->spillCapacity, spillSize) - (FRun.spillEnd - FRun.spillBegin) >= ASize;
}

void TransferHandle::appendSpill(const char *AData, size_t ASize) {
    std::unique_ptr<char[]> &spill = FRun.engine->spill;
    size_t &capacity = FRun.engine->spillCapacity;
    const size_t held = FRun.spillEnd - FRun.spillBegin;
    if (FRun.spillEnd + ASize > capacity) {
        if (held + ASize > capacity) {
            // Made when first needed; larger than spillSize only for a chunk larger than libcurl's buffer.
            const size_t grownCapacity = std::max(spillSize, held + ASize);
            auto grown = std::make_unique_for_overwrite<char[]>(grownCapacity);
            if (held > 0)
                std::memcpy(grown.get(), spill.get() + FRun.spillBegin, held);
            spill = std::move(grown);
            capacity = grownCapacity;
        } else {
            std::memmove(spill.get(), spill.get() + FRun.spillBegin, held);
        }
        FRun.spillBegin = 0;
        FRun.spillEnd = held;
    }
    std::memcpy(spill.get() + FRun.spillEnd, AData, ASize);
    FRun.spillEnd += ASize;
}

size_t TransferHandle::onBody(char *AData, size_t, size_t ACount, void *ASelf) {
    auto &self = *static_cast<TransferHandle *>(ASelf);
    self.FRun.began = self.FRun.began || self.FBodyMeansBegan;
    // Without a pending read (the start's perform) the chunk goes to the spill buffer, which is kept with the
    // engine, rather than to libcurl's pause buffer, which is made anew for every request.
    size_t taken = 0;
    if (self.FDest && self.FRun.spillBegin == self.FRun.spillEnd) {
        taken = std::min(ACount, self.FDestSize - self.FDestLength);
        std::memcpy(self.FDest + self.FDestLength, AData, taken);
        self.FDestLength += taken;
    }
    const size_t rest = ACount - taken;
    if (rest == 0)
        return ACount;
    if (taken == 0 && !self.spillHasRoom(rest)) {
        self.FRun.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    self.appendSpill(AData + taken, rest);
    return ACount;
}

size_t TransferHandle::onHeader(char *AData, size_t, size_t ACount, void *ASelf) {
    std::string_view line(AData, ACount);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    static_cast<TransferHandle *>(ASelf)->headerLine(line);
    return ACount;
}

} // namespace wininet
