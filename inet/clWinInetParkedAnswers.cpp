#include "clWinInetParkedAnswers_p.h"

#include <charconv>
#include <chrono>
#include <mutex>

namespace wininet {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a download to start its parts after its first answer on a loaded machine, well within the
// time a server waits for a slow reader.
constexpr auto keptFor = std::chrono::seconds(10);
constexpr size_t maxKept = 8;

struct Kept {
    std::string request;
    Clock::time_point since;
    std::unique_ptr<ParkedAnswer> answer;
};

class Parking {
public:
    // The answers no longer kept are handed back, to be freed outside the lock: that closes connections.
    std::vector<Kept> park(const std::string &ARequest, std::unique_ptr<ParkedAnswer> AAnswer) {
        std::lock_guard lock(FLock);
        std::vector<Kept> dropped = dropStale();
        FKept.push_back({ARequest, Clock::now(), std::move(AAnswer)});
        if (FKept.size() > maxKept) {
            dropped.push_back(std::move(FKept.front()));
            FKept.erase(FKept.begin());
        }
        return dropped;
    }

    std::unique_ptr<ParkedAnswer> take(const std::string &ARequest, const std::string &AIfRange,
                                       std::vector<Kept> &ADropped) {
        std::lock_guard lock(FLock);
        ADropped = dropStale();
        for (auto kept = FKept.rbegin(); kept != FKept.rend(); ++kept)
            if (kept->request == ARequest &&
                (AIfRange.empty() || AIfRange == kept->answer->answer.rangeValidator())) {
                std::unique_ptr<ParkedAnswer> answer = std::move(kept->answer);
                FKept.erase(std::next(kept).base());
                return answer;
            }
        return nullptr;
    }

private:
    std::vector<Kept> dropStale() {
        std::vector<Kept> stale;
        const Clock::time_point oldest = Clock::now() - keptFor;
        while (!FKept.empty() && FKept.front().since < oldest) {
            stale.push_back(std::move(FKept.front()));
            FKept.erase(FKept.begin());
        }
        return stale;
    }

    std::mutex FLock;
    // The answer kept last at the back.
    std::vector<Kept> FKept;
};

// Never destroyed: a transfer may end while the process exits.
Parking &parking() {
    static auto *kept = new Parking;
    return *kept;
}

} // namespace

ParkedAnswer::ParkedAnswer(TransferRun ARun, Answer AAnswer, curl_slist *AHeaderList)
    : run(std::move(ARun)), answer(std::move(AAnswer)), headerList(AHeaderList) {}

ParkedAnswer::~ParkedAnswer() {
    // The transfer ends before the header lines it points to go.
    returnTransferEngine(std::move(run.engine));
    curl_slist_free_all(headerList);
}

bool Answer::holdsWholeRange() const {
    // "bytes 0-<last>/<size>"
    const std::string_view prefix = "bytes 0-";
    const bool encoded = !contentEncoding.empty() && contentEncoding != "identity";
    if (statusCode != 206 || encoded || contentRange.compare(0, prefix.size(), prefix) != 0)
        return false;
    const char *const end = contentRange.data() + contentRange.size();
    qint64 last = -1;
    qint64 size = -1;
    const auto lastRead = std::from_chars(contentRange.data() + prefix.size(), end, last);
    if (lastRead.ec != std::errc() || lastRead.ptr == end || *lastRead.ptr != '/')
        return false;
    const auto sizeRead = std::from_chars(lastRead.ptr + 1, end, size);
    return sizeRead.ec == std::errc() && sizeRead.ptr == end && size > 0 && last == size - 1 &&
           contentLength == size;
}

std::string Answer::rangeValidator() const {
    if (!entityTag.empty() && entityTag.compare(0, 2, "W/") != 0)
        return entityTag;
    return lastModified;
}

void parkAnswer(const std::string &ARequest, std::unique_ptr<ParkedAnswer> AAnswer) {
    (void)parking().park(ARequest, std::move(AAnswer));
}

std::unique_ptr<ParkedAnswer> takeParkedAnswer(const std::string &ARequest, const std::string &AIfRange) {
    std::vector<Kept> dropped;
    return parking().take(ARequest, AIfRange, dropped);
}

} // namespace wininet
