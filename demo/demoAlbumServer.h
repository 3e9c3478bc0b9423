#pragma once
// The demo album server: the album page API of the Vortlane service for a few generated albums, and their
// audio files (short sine tones) with byte ranges. Used by the demo script and by tests, on 127.0.0.1.
// Albums and files are added before start(); counters and failing pages may be used at any time.

#include <httplib.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct DemoTrack {
    std::string title;
    // Path of the audio file on this server ("/audio/<album>/<n>.wav"), or the whole URL of a file served
    // elsewhere ("http://..."); empty for a track that is not free.
    std::string playPath;
};

struct DemoAlbum {
    std::string id;
    std::vector<DemoTrack> tracks;
};

class DemoAlbumServer {
public:
    static constexpr const char *albumApiPath = "/m-revision/common/album/queryAlbumTrackRecordsByPage";
    static constexpr const char *lastModified = "Tue, 01 Dec 2026 08:00:00 GMT";

    // Starts with the built-in albums (see demo/README.md).
    DemoAlbumServer();
    ~DemoAlbumServer();
    DemoAlbumServer(const DemoAlbumServer &) = delete;
    DemoAlbumServer &operator=(const DemoAlbumServer &) = delete;

    // ATrackCount free tracks titled "<ATitlePrefix><n>" (n from 1), each with its own tone.
    static DemoAlbum generatedAlbum(const std::string &AId, int ATrackCount, const std::string &ATitlePrefix);
    // Replaces an album of the same ID. Every playPath on this server gets a tone file.
    void addAlbum(const DemoAlbum &AAlbum);
    // Serves ABytes at APath (for files of a chosen size or type).
    void addFile(const std::string &APath, std::string ABytes, const std::string &AContentType);

    // Port 0 lets the system choose a free one. Throws std::runtime_error when it cannot listen.
    void start(const std::string &AHost = "127.0.0.1", int APort = 0);
    void stop();
    int port() const { return FPort; }
    // "http://<host>:<port>", no trailing slash.
    std::string baseUrl() const;
    const std::vector<DemoAlbum> &albums() const { return FAlbums; }
    std::optional<std::string> fileBytes(const std::string &APath) const;

    // Requests of the album API for one album and page, and for one album over all pages.
    int pageRequests(const std::string &AAlbumId, int APage) const;
    int albumRequests(const std::string &AAlbumId) const;
    // GET and HEAD requests of one file.
    int fileRequests(const std::string &APath) const;
    // That page of that album answers 500 from now on: to its next ATimes requests, or to every one (-1).
    void failPage(const std::string &AAlbumId, int APage, int ATimes = -1);

private:
    struct ServedFile {
        std::string bytes; // empty for a tone, which is made on request
        std::string contentType;
        double toneFrequency = 0;
        int toneMilliseconds = 0;
        int bytesPerSecond = 0; // 0: as fast as the link allows
    };

    // The album of slow tracks and one that is gone (see demo/README.md).
    void addSlowAlbumWithAMissingTrack();

    void answerAlbumPage(const httplib::Request &ARequest, httplib::Response &AResponse);
    void answerFile(const httplib::Request &ARequest, httplib::Response &AResponse);
    std::string albumPageJson(const DemoAlbum &AAlbum, int APage, int APageSize) const;

    std::vector<DemoAlbum> FAlbums;
    std::map<std::string, ServedFile> FFiles;
    httplib::Server FServer;
    std::thread FThread;
    std::string FHost;
    int FPort = 0;
    // Guards the counters and failing pages, which server threads and the owner use at once.
    mutable std::mutex FLock;
    std::map<std::pair<std::string, int>, int> FPageRequests;
    std::map<std::string, int> FFileRequests;
    // The failures still to answer per album and page; -1 for all.
    std::map<std::pair<std::string, int>, int> FFailingPages;
};
