#pragma once
// What the download tests share: a file server on 127.0.0.1 whose answers the test shapes (ranges,
// versions, compression, slowness) and which records the ranges asked for, and a downloader with a
// folder of its own that records its events on the main thread.

#include "download/clMultiDownLoader.h"
#include "download/itemReport.h"

#include "inet/clDispatchingWait.h"
#include "support/localHttpServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

constexpr qint32 generousWait = 60000;

// Content whose every position differs from its neighbours, so a misplaced byte shows.
inline QByteArray patternContent(qsizetype ASize, int ASeed = 1) {
    QByteArray bytes(ASize, '\0');
    for (qsizetype i = 0; i < ASize; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251 + ASeed * 13) % 251 + 1);
    return bytes;
}

inline QByteArray sha256(const QByteArray &ABytes) {
    return QCryptographicHash::hash(ABytes, QCryptographicHash::Sha256).toHex();
}

inline QByteArray fileSha256(const QString &AFileName) {
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        return "missing";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Serves files by path with byte ranges (the server library answers a range with 206 and Content-Range),
// an entity tag and a date for their version (or neither), and optionally slowly; records the Range header of
// every request.
class RangeFileServer {
public:
    struct File {
        File(QByteArray AContent, std::string AVersion = "\"1\"")
            : content(std::move(AContent)), version(std::move(AVersion)) {}
        QByteArray content;
        std::string version;
        bool knownLength = true;     // Content-Length and ranges (else chunked, without ranges)
        std::string extraHeaders;    // "Name: value" lines, each ending in \r\n
        std::string contentEncoding; // sent as Content-Encoding whether asked or not
        bool validators = true;      // ETag and Last-Modified, else neither
    };

    // On APort, or a port the system chooses.
    explicit RangeFileServer(int APort = 0) {
        FServer.server().Get(".*", [this](const httplib::Request &ARequest, httplib::Response &AResponse) {
            answer(ARequest, AResponse);
        });
        FServer.start(APort);
    }

    void setFile(const std::string &APath, const File &AFile) {
        std::lock_guard lock(FLock);
        FFiles.insert_or_assign(APath, AFile);
    }
    // Each answer sends its body in blocks of this size with a pause before each (0: at once).
    void setPacing(size_t ABlock, int AMicroseconds) {
        FPaceBlock = ABlock;
        FPaceMicroseconds = AMicroseconds;
    }
    // "first-last" of every request of APath, "" for a request without a range, in arrival order.
    std::vector<std::string> ranges(const std::string &APath) {
        std::lock_guard lock(FLock);
        std::vector<std::string> result;
        for (const auto &[path, range] : FRequests)
            if (path == APath)
                result.push_back(range);
        return result;
    }
    void clearRequests() {
        std::lock_guard lock(FLock);
        FRequests.clear();
    }
    std::string url(const std::string &APath) const { return FServer.url(APath); }

private:
    void answer(const httplib::Request &ARequest, httplib::Response &AResponse) {
        File file{QByteArray()};
        {
            std::lock_guard lock(FLock);
            const std::string range = ARequest.has_header("Range") ? ARequest.get_header_value("Range") : "";
            FRequests.emplace_back(ARequest.path, range.rfind("bytes=", 0) == 0 ? range.substr(6) : range);
            const auto found = FFiles.find(ARequest.path);
            if (found == FFiles.end()) {
                AResponse.status = 404;
                return;
            }
            file = found->second;
        }
        if (file.validators) {
            AResponse.set_header("ETag", file.version);
            AResponse.set_header("Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT");
        }
        if (!file.contentEncoding.empty())
            AResponse.set_header("Content-Encoding", file.contentEncoding);
        for (size_t start = 0; start < file.extraHeaders.size();) {
            const size_t end = file.extraHeaders.find("\r\n", start);
            const std::string line = file.extraHeaders.substr(start, end - start);
            const size_t colon = line.find(':');
            AResponse.set_header(line.substr(0, colon), line.substr(colon + 2));
            start = end + 2;
        }
        const auto body = std::make_shared<QByteArray>(file.content);
        const size_t block = FPaceBlock;
        const int pause = FPaceMicroseconds;
        const auto provide = [body, block, pause](size_t AOffset, size_t ALength, httplib::DataSink &ASink) {
            const size_t count = block == 0 ? ALength : std::min(block, ALength);
            if (pause > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(pause));
            return ASink.write(body->constData() + AOffset, count);
        };
        if (file.knownLength) {
            AResponse.set_header("Accept-Ranges", "bytes");
            AResponse.set_content_provider(static_cast<size_t>(body->size()), "audio/mpeg", provide);
            return;
        }
        AResponse.set_chunked_content_provider(
            "audio/mpeg", [body, provide](size_t AOffset, httplib::DataSink &ASink) {
                if (AOffset >= static_cast<size_t>(body->size())) {
                    ASink.done();
                    return true;
                }
                return provide(AOffset, static_cast<size_t>(body->size()) - AOffset, ASink);
            });
    }

    std::mutex FLock;
    std::map<std::string, File> FFiles;
    std::vector<std::pair<std::string, std::string>> FRequests;
    std::atomic<size_t> FPaceBlock{0};
    std::atomic<int> FPaceMicroseconds{0};
    LocalHttpServer FServer; // last: stopped before the state its handlers use goes
};

// A downloader writing into a folder of its own, with quick retries, recording its events.
struct Downloads {
    Downloads() {
        loader.SetLocalFolder(folder.path());
        loader.SetReconnectAfter(100);
        loader.OnProcessCompleted = [this](TclMultiInternetControl *, TclInternetItem *AItem) {
            completed.push_back(AItem);
            completedStatus.push_back(AItem->ResourceState().LastStatus());
        };
        loader.OnStatusChanged = [this](TclMultiInternetControl *, TclInternetItem *AItem,
                                        TclProcessStatus AStatus) { statuses.emplace_back(AItem, AStatus); };
        loader.OnIsBusyChanged = [this](TclCustomInternetControl *) {
            busyChanges.push_back(loader.IsBusy());
        };
        loader.OnError = [this](TclMultiInternetControl *, TclInternetItem *, const QString &AError, qint32) {
            errors.push_back(AError);
        };
    }

    TclDownLoadItem *add(const std::string &AUrl, const QString &AName) {
        TclDownLoadItem *item = loader.DownLoadList().Add();
        item->SetURL(QString::fromStdString(AUrl));
        item->SetLocalFile(folder.filePath(AName));
        return item;
    }
    bool waitUntilIdle() {
        return DispatchingWait([this] { return !loader.IsBusy(); }, generousWait);
    }
    int completions(const TclInternetItem *AItem) const {
        return static_cast<int>(std::count(completed.begin(), completed.end(), AItem));
    }

    QTemporaryDir folder;
    TclMultiDownLoader loader;
    std::vector<TclInternetItem *> completed;
    std::vector<TclProcessStatus> completedStatus;
    std::vector<std::pair<TclInternetItem *, TclProcessStatus>> statuses;
    std::vector<bool> busyChanges;
    std::vector<QString> errors;
};
