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

} // namespace

TransferHandle::TransferHandle(HandleKind AKind, std::shared_ptr<Handle> AParent, quintptr AContext)
    : Handle(AKind, std::move(AParent), AContext), FEngine(takeTransferEngine(serverOf(*parent()))),
      FEasy(FEngine->easy), FMulti(FEngine->multi) {}

TransferHandle::~TransferHandle() {
    returnTransferEngine(std::move(FEngine));
}

void TransferHandle::wake() {
    if (FMulti)
        curl_multi_wakeup(FMulti);
}

void TransferHandle::prepareEasy() {
    FEngine->clear();
    curl_easy_setopt(FEasy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(FEasy, CURLOPT_ERRORBUFFER, FErrorBuffer);
    curl_easy_setopt(FEasy, CURLOPT_BUFFERSIZE, receiveBufferSize);
    curl_easy_setopt(FEasy, CURLOPT_WRITEFUNCTION, &TransferHandle::onBody);
    curl_easy_setopt(FEasy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(FEasy, CURLOPT_HEADERFUNCTION, &TransferHandle::onHeader);
    curl_easy_setopt(FEasy, CURLOPT_HEADERDATA, this);
}

quint32 TransferHandle::start() {
    FBegan = FFinished = FPaused = false;
    FResult = CURLE_OK;
    FErrorBuffer[0] = '\0';
    FLastServerLine.clear();
    FSpillBegin = FSpillEnd = 0;
    if (curl_multi_add_handle(FMulti, FEasy) != CURLM_OK)
        return ERROR_INTERNET_INTERNAL_ERROR;
    FEngine->inMulti = FStartedOnce = true;
    if (const quint32 error = runUntil([this] { return FBegan; }))
        return error;
    // Once the answer began, a later failure belongs to the reads, after the bytes that did arrive.
    return !FBegan && FResult != CURLE_OK ? failure() : ERROR_SUCCESS;
}

quint32 TransferHandle::read(void *ABuffer, quint32 ASize, quint32 &ARead) {
    ARead = 0;
    if (isClosed())
        return ERROR_INTERNET_OPERATION_CANCELLED;
    if (ASize == 0)
        return ERROR_SUCCESS;
    quint32 error = ERROR_SUCCESS;
    ARead = fill(ABuffer, ASize, [this, &error] {
        if (FDestLength == 0 && !FFinished)
            error = runUntil([this] { return FDestLength > 0; });
        if (!error && FDestLength == 0 && FFinished && FResult != CURLE_OK)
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
        if (FDestLength == 0 && !FFinished && curl_multi_perform(FMulti, &running) == CURLM_OK)
            collectResult();
    });
}

template <class Drive> quint32 TransferHandle::fill(void *ABuffer, quint32 ASize, Drive ADrive) {
    FDest = static_cast<char *>(ABuffer);
    FDestSize = ASize;
    FDestLength = takeSpill();
    if (FDestLength == 0) {
        if (FPaused) { // the spill buffer is empty now: let libcurl hand over what it held back
            FPaused = false;
            curl_easy_pause(FEasy, CURLPAUSE_CONT);
        }
        ADrive();
    }
    const auto count = static_cast<quint32>(FDestLength);
    FDest = nullptr;
    FDestSize = FDestLength = 0;
    return count;
}

quint32 TransferHandle::failure() const {
    return errorFromCurl(FResult, FEasy, FErrorBuffer);
}

template <class Condition> quint32 TransferHandle::runUntil(Condition ACondition) {
    for (;;) {
        if (isClosed())
            return ERROR_INTERNET_OPERATION_CANCELLED;
        int running = 0;
        if (curl_multi_perform(FMulti, &running) != CURLM_OK)
            return ERROR_INTERNET_INTERNAL_ERROR;
        collectResult();
        if (ACondition() || FFinished)
            return ERROR_SUCCESS;
        if (curl_multi_poll(FMulti, nullptr, 0, pollLimitMs, nullptr) != CURLM_OK)
            return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

void TransferHandle::collectResult() {
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(FMulti, &left)) {
        if (message->msg == CURLMSG_DONE) {
            FFinished = true;
            FResult = message->data.result;
        }
    }
}

quint32 TransferHandle::takeSpill() {
    const size_t count = std::min(FDestSize, FSpillEnd - FSpillBegin);
    if (count == 0)
        return 0;
    std::memcpy(FDest, FEngine->spill.get() + FSpillBegin, count);
    FSpillBegin += count;
    if (FSpillBegin == FSpillEnd)
        FSpillBegin = FSpillEnd = 0;
    return static_cast<quint32>(count);
}

bool TransferHandle::spillHasRoom(size_t ASize) const {
    return std::max(FEngine->spillCapacity, spillSize) - (FSpillEnd - FSpillBegin) >= ASize;
}

void TransferHandle::appendSpill(const char *AData, size_t ASize) {
    std::unique_ptr<char[]> &spill = FEngine->spill;
    size_t &capacity = FEngine->spillCapacity;
    const size_t held = FSpillEnd - FSpillBegin;
    if (FSpillEnd + ASize > capacity) {
        if (held + ASize > capacity) {
            // Made when first needed; larger than spillSize only for a chunk larger than libcurl's buffer.
            const size_t grownCapacity = std::max(spillSize, held + ASize);
            auto grown = std::make_unique_for_overwrite<char[]>(grownCapacity);
            if (held > 0)
                std::memcpy(grown.get(), spill.get() + FSpillBegin, held);
            spill = std::move(grown);
            capacity = grownCapacity;
        } else {
            std::memmove(spill.get(), spill.get() + FSpillBegin, held);
        }
        FSpillBegin = 0;
        FSpillEnd = held;
    }
    std::memcpy(spill.get() + FSpillEnd, AData, ASize);
    FSpillEnd += ASize;
}

size_t TransferHandle::onBody(char *AData, size_t, size_t ACount, void *ASelf) {
    auto &self = *static_cast<TransferHandle *>(ASelf);
    self.FBegan = self.FBegan || self.FBodyMeansBegan;
    // Without a pending read (the start's perform) the chunk goes to the spill buffer, which is kept with the
    // engine, rather than to libcurl's pause buffer, which is made anew for every request.
    size_t taken = 0;
    if (self.FDest && self.FSpillBegin == self.FSpillEnd) {
        taken = std::min(ACount, self.FDestSize - self.FDestLength);
        std::memcpy(self.FDest + self.FDestLength, AData, taken);
        self.FDestLength += taken;
    }
    const size_t rest = ACount - taken;
    if (rest == 0)
        return ACount;
    if (taken == 0 && !self.spillHasRoom(rest)) {
        self.FPaused = true;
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
