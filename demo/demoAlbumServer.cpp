/*
 * Serves made-up albums and their sound files over HTTP. addAlbum and addFile fill FAlbums and
 * FFiles; the page handler turns an album into JSON whose play URLs lead back to the file handler,
 * which computes tones on request. The HTTP server's worker threads run the handlers, so the
 * request counts and the failing pages are kept under FLock. FAlbums and FFiles are read without
 * it, which calls for adding albums and files before start.
 */
#include "demoAlbumServer.h"

#include "toneWave.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace {

// For a request without pageSize: 45 tracks then make pages of 20, 20 and 5.
constexpr int defaultPageSize = 20;

const char *const chineseTitles[] = {"春江花月夜", "高山流水", "二泉映月", "梅花三弄", "平沙落雁",
                                     "渔舟唱晚",   "十面埋伏", "阳春白雪", "汉宫秋月", "夕阳箫鼓"};

// A play path on this server, not a whole URL of a file elsewhere (nor the empty path of a track not free).
bool isServedHere(const std::string &APlayPath) {
    return APlayPath.starts_with('/');
}

// The result is both the key in FFiles and the end of the play URL, and has to begin with /audio/
// to reach the file handler.
std::string tonePath(const std::string &AAlbumId, int ANumber) {
    return "/audio/" + AAlbumId + "/" + std::to_string(ANumber) + ".wav";
}

// 45 tracks over three pages; track 7 is not free (no play path).
DemoAlbum chineseSampleAlbum() {
    DemoAlbum album{"6233693", {}};
    for (int n = 1; n <= 45; ++n) {
        // The ten titles repeat, with n = 11 taking the first again; the number in front keeps
        // them apart.
        const std::string title =
            "第" + std::to_string(n) + "集 " + chineseTitles[(n - 1) % std::size(chineseTitles)];
        album.tracks.push_back({title, n == 7 ? std::string() : tonePath(album.id, n)});
    }
    return album;
}

// Nine digits at most keep stoi within an int (999,999,999 is below 2,147,483,647). A sign or a
// space fails the digit test, and 0 is refused because pages count from 1.
std::optional<int> positiveNumber(const std::string &AText) {
    if (AText.empty() || AText.size() > 9 || !std::all_of(AText.begin(), AText.end(), ::isdigit))
        return std::nullopt;
    const int value = std::stoi(AText);
    return value > 0 ? std::optional<int>(value) : std::nullopt;
}

} // namespace

DemoAlbumServer::DemoAlbumServer() {
    addAlbum(chineseSampleAlbum());
    // An album without tracks answers with a total of 0 and an empty list, unlike an unknown id,
    // which gets 404.
    addAlbum({"1000001", {}});
    addAlbum(generatedAlbum("1000002", 1000, "Track "));
    addAlbum({"1000003",
              {{"春江花月夜（古筝）", tonePath("1000003", 1)},
               {"二泉映月·二胡独奏", tonePath("1000003", 2)},
               {"《渔舟唱晚》——合奏", tonePath("1000003", 3)}}});
    addSlowAlbumWithAMissingTrack();
    // Slow downloads hold a worker each for half a minute: enough workers for many at once, several
    // connections each.
    FServer.new_task_queue = [] { return new httplib::ThreadPool(64); };

    FServer.Get(albumApiPath, [this](const httplib::Request &ARequest, httplib::Response &AResponse) {
        answerAlbumPage(ARequest, AResponse);
    });
    FServer.Get("/audio/.*", [this](const httplib::Request &ARequest, httplib::Response &AResponse) {
        answerFile(ARequest, AResponse);
    });
}

void DemoAlbumServer::addSlowAlbumWithAMissingTrack() {
    const std::string id = "1000004";
    const std::string missing = "/audio/" + id + "/missing.wav";
    DemoAlbum album{id, {}};
    for (int n = 1; n <= 6; ++n)
        album.tracks.push_back({"慢速示例" + std::to_string(n), n == 3 ? missing : tonePath(id, n)});
    addAlbum(album);
    // 30-second tones (480,000 bytes) at 16,000 bytes a second: each download runs about half a minute.
    for (const DemoTrack &track : album.tracks) {
        FFiles[track.playPath].toneMilliseconds = 30000;
        FFiles[track.playPath].bytesPerSecond = 16000;
    }
    // This comes last, since both addAlbum and the loop above make an entry for the path. Track 3
    // stays in the listing, but its file now answers 404.
    FFiles.erase(missing);
}

// Destroying a std::thread that is still joinable ends the program, so the thread is joined here
// at the latest.
DemoAlbumServer::~DemoAlbumServer() {
    stop();
}

DemoAlbum DemoAlbumServer::generatedAlbum(const std::string &AId, int ATrackCount,
                                          const std::string &ATitlePrefix) {
    DemoAlbum album{AId, {}};
    for (int n = 1; n <= ATrackCount; ++n)
        album.tracks.push_back({ATitlePrefix + std::to_string(n), tonePath(AId, n)});
    return album;
}

void DemoAlbumServer::addAlbum(const DemoAlbum &AAlbum) {
    // An album with the same id is replaced. The tones of the old one stay in FFiles unless a new
    // track takes their path.
    std::erase_if(FAlbums, [&](const DemoAlbum &AOld) { return AOld.id == AAlbum.id; });
    FAlbums.push_back(AAlbum);
    for (std::size_t i = 0; i < AAlbum.tracks.size(); ++i) {
        if (!isServedHere(AAlbum.tracks[i].playPath))
            continue;
        // Each track its own pitch and length, so files differ in content and size.
        ServedFile tone;
        tone.contentType = "audio/wav";
        // Track 1 gets 220 Hz for 1000 ms; track 7 (i = 6) gets 340 Hz for 1250 ms.
        tone.toneFrequency = 220.0 + 20.0 * static_cast<double>(i % 40);
        tone.toneMilliseconds = 1000 + 250 * static_cast<int>(i % 5);
        FFiles[AAlbum.tracks[i].playPath] = tone;
    }
}

void DemoAlbumServer::addFile(const std::string &APath, std::string ABytes, const std::string &AContentType) {
    FFiles[APath] = ServedFile{std::move(ABytes), AContentType, 0, 0};
}

void DemoAlbumServer::start(const std::string &AHost, int APort) {
    FHost = AHost;
    // Port 0 lets the system choose, and the port chosen goes into FPort for baseUrl. Binding here
    // and not in the thread lets a failure reach the caller as an exception.
    FPort = APort == 0 ? FServer.bind_to_any_port(AHost) : (FServer.bind_to_port(AHost, APort) ? APort : -1);
    if (FPort <= 0)
        throw std::runtime_error("demo server: cannot listen on " + AHost + ":" + std::to_string(APort));
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    // The socket listens already; wait for the accept loop so that stop() cannot miss it.
    while (!FServer.is_running())
        std::this_thread::yield();
}

// A second call does nothing, as the thread is no longer joinable after the first; the destructor
// relies on this after an explicit stop.
void DemoAlbumServer::stop() {
    if (!FThread.joinable())
        return;
    FServer.stop();
    FThread.join();
}

std::string DemoAlbumServer::baseUrl() const {
    return "http://" + FHost + ":" + std::to_string(FPort);
}

std::optional<std::string> DemoAlbumServer::fileBytes(const std::string &APath) const {
    const auto found = FFiles.find(APath);
    if (found == FFiles.end())
        return std::nullopt;
    const ServedFile &file = found->second;
    // A length above 0 marks a tone, computed anew for each call; a file from addFile has 0 and
    // returns its stored bytes.
    return file.toneMilliseconds > 0 ? makeToneWave(file.toneFrequency, file.toneMilliseconds) : file.bytes;
}

int DemoAlbumServer::pageRequests(const std::string &AAlbumId, int APage) const {
    std::lock_guard lock(FLock);
    const auto found = FPageRequests.find({AAlbumId, APage});
    return found == FPageRequests.end() ? 0 : found->second;
}

int DemoAlbumServer::albumRequests(const std::string &AAlbumId) const {
    std::lock_guard lock(FLock);
    int total = 0;
    // Repeats count each time: page 1 asked for twice and page 2 once make 3.
    for (const auto &[key, count] : FPageRequests)
        if (key.first == AAlbumId)
            total += count;
    return total;
}

int DemoAlbumServer::fileRequests(const std::string &APath) const {
    std::lock_guard lock(FLock);
    const auto found = FFileRequests.find(APath);
    return found == FFileRequests.end() ? 0 : found->second;
}

void DemoAlbumServer::failPage(const std::string &AAlbumId, int APage, int ATimes) {
    std::lock_guard lock(FLock);
    // A positive number fails that many requests and then lets the page through; a negative one is
    // never counted down, so the page fails every time; 0 ends the failing.
    FFailingPages[{AAlbumId, APage}] = ATimes;
}

void DemoAlbumServer::answerAlbumPage(const httplib::Request &ARequest, httplib::Response &AResponse) {
    const std::string albumId = ARequest.get_param_value("albumId");
    const std::optional<int> page = positiveNumber(ARequest.get_param_value("page"));
    const std::optional<int> pageSize = ARequest.has_param("pageSize")
                                            ? positiveNumber(ARequest.get_param_value("pageSize"))
                                            : defaultPageSize;
    if (!page || !pageSize) {
        AResponse.status = 400;
        AResponse.set_content(R"({"ret":400,"msg":"bad page or pageSize"})", "application/json");
        return;
    }
    bool failing = false;
    {
        // Counting and using up a failure share one lock, so that two workers cannot both take the
        // last one. Failed requests and unknown albums are counted too, but not a request with a
        // bad page number.
        std::lock_guard lock(FLock);
        ++FPageRequests[{albumId, *page}];
        if (const auto failures = FFailingPages.find({albumId, *page});
            failures != FFailingPages.end() && failures->second != 0) {
            failing = true;
            if (failures->second > 0)
                --failures->second;
        }
    }
    const auto album = std::find_if(FAlbums.begin(), FAlbums.end(),
                                    [&](const DemoAlbum &AAlbum) { return AAlbum.id == albumId; });
    if (failing) {
        AResponse.status = 500;
        AResponse.set_content(R"({"ret":500,"msg":"page failed on purpose"})", "application/json");
    } else if (album == FAlbums.end()) {
        AResponse.status = 404;
        AResponse.set_content(R"({"ret":404,"msg":"album not found"})", "application/json");
    } else {
        AResponse.set_content(albumPageJson(*album, *page, *pageSize), "application/json; charset=utf-8");
    }
}

std::string DemoAlbumServer::albumPageJson(const DemoAlbum &AAlbum, int APage, int APageSize) const {
    QJsonArray infos;
    // With 45 tracks, page 3 of 20 begins at 40 and gives five; page 4 begins at 60 and gives an
    // empty list, not an error. The product is taken as size_t because both numbers may have nine
    // digits.
    const std::size_t first = static_cast<std::size_t>(APage - 1) * static_cast<std::size_t>(APageSize);
    for (std::size_t i = first; i < AAlbum.tracks.size() && i < first + static_cast<std::size_t>(APageSize);
         ++i) {
        const DemoTrack &track = AAlbum.tracks[i];
        // The base URL is put in front only now, since the port is known only once the server has
        // started.
        const QString playUrl = track.playPath.empty() ? QString()
                                : isServedHere(track.playPath)
                                    ? QString::fromStdString(baseUrl() + track.playPath)
                                    : QString::fromStdString(track.playPath);
        // The index counts through the album, not the page: the first track on page 2 of 20 has
        // 21.
        infos.append(QJsonObject{{"index", static_cast<int>(i + 1)},
                                 {"trackInfo", QJsonObject{{"title", QString::fromStdString(track.title)},
                                                           {"playPath", playUrl}}}});
    }
    const QJsonObject data{{"albumId", QString::fromStdString(AAlbum.id)},
                           {"pageNum", APage},
                           {"pageSize", APageSize},
                           {"totalCount", static_cast<int>(AAlbum.tracks.size())},
                           {"trackDetailInfos", infos}};
    return QJsonDocument(QJsonObject{{"ret", 0}, {"data", data}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

void DemoAlbumServer::answerFile(const httplib::Request &ARequest, httplib::Response &AResponse) {
    {
        std::lock_guard lock(FLock);
        // Counted before the lookup, so a request that ends in 404 is included.
        ++FFileRequests[ARequest.path];
    }
    const std::optional<std::string> bytes = fileBytes(ARequest.path);
    if (!bytes) {
        AResponse.status = 404;
        return;
    }
    // No code here cuts out ranges: httplib does that itself from the content set below.
    AResponse.set_header("Accept-Ranges", "bytes");
    AResponse.set_header("Last-Modified", lastModified);
    // fileBytes has just found this path, so at() does not throw.
    const ServedFile &file = FFiles.at(ARequest.path);
    if (file.bytesPerSecond <= 0) {
        AResponse.set_content(*bytes, file.contentType);
        return;
    }
    // A tenth of the rate every tenth of a second.
    const auto body = std::make_shared<const std::string>(*bytes);
    // At 16,000 bytes a second a piece has 1,600 bytes, so 480,000 bytes take 300 pieces, or 30
    // seconds. The minimum of 1 matters for rates below 10, where the division gives 0 and the
    // body would never end.
    const std::size_t chunk = std::max(1, file.bytesPerSecond / 10);
    AResponse.set_content_provider(
        body->size(), file.contentType,
        [body, chunk](std::size_t AOffset, std::size_t ALength, httplib::DataSink &ASink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // ALength is what remains to be sent, so the last piece does not run past the end of
            // the body or of a range.
            return ASink.write(body->data() + AOffset, std::min(chunk, ALength));
        });
}
