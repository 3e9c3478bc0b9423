#pragma once
// Files on 127.0.0.1 whose bodies stop at a chosen byte until the test opens the gate, so that downloads
// can be held in a known state (running, a quarter done) for as long as a test looks at them. Byte ranges
// and HEAD are answered as usual; "/missing" answers 404.

#include "support/localHttpServer.h"

#include <QByteArray>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

class GatedFileServer {
public:
    GatedFileServer() {
        server.server().Get(R"(/f/(\d+)\.bin)",
                            [this](const httplib::Request &ARequest, httplib::Response &AResponse) {
                                record(ARequest);
                                const std::string *body = find(ARequest.matches[1].str());
                                if (!body) {
                                    AResponse.status = 404;
                                    return;
                                }
                                AResponse.set_header("Last-Modified", "Tue, 01 Dec 2026 08:00:00 GMT");
                                AResponse.set_header("Accept-Ranges", "bytes");
                                AResponse.set_content_provider(
                                    body->size(), "application/octet-stream",
                                    [this, body](size_t AOffset, size_t ALength, httplib::DataSink &ASink) {
                                        const size_t end = std::min(AOffset + ALength, AOffset + 16384);
                                        const size_t allowed = waitForRoom(AOffset, end, ASink);
                                        if (allowed <= AOffset)
                                            return false; // stopping, or the client left
                                        return ASink.write(body->data() + AOffset, allowed - AOffset);
                                    });
                            });
        server.server().Get("/missing", [](const httplib::Request &, httplib::Response &AResponse) {
            AResponse.status = 404;
        });
        server.start();
    }
    ~GatedFileServer() {
        {
            const std::lock_guard lock(FMutex);
            FStopping = true;
        }
        FChanged.notify_all();
        server.stop();
    }

    // Adds "/f/<n>.bin" of ASize bytes that differ from file to file; gives its URL.
    std::string addFile(int ANumber, size_t ASize) {
        std::string bytes(ASize, '\0');
        for (size_t i = 0; i < ASize; ++i)
            bytes[i] = static_cast<char>((i * 31 + static_cast<size_t>(ANumber) * 7 + i / 4096) & 0xff);
        const std::lock_guard lock(FMutex);
        FFiles[std::to_string(ANumber)] = std::move(bytes);
        return server.url("/f/" + std::to_string(ANumber) + ".bin");
    }
    QByteArray bytes(int ANumber) {
        const std::lock_guard lock(FMutex);
        return QByteArray::fromStdString(FFiles.at(std::to_string(ANumber)));
    }
    // Bodies stop before byte APosition of their file until the gate moves on or opens.
    void holdAt(size_t APosition) {
        {
            const std::lock_guard lock(FMutex);
            FHoldAt = APosition;
        }
        FChanged.notify_all();
    }
    void open() { holdAt(SIZE_MAX); }
    // The Range header of every request of a file so far ("" without one), in arrival order.
    std::vector<std::string> ranges() {
        const std::lock_guard lock(FMutex);
        return FRanges;
    }

    LocalHttpServer server;

private:
    void record(const httplib::Request &ARequest) {
        const std::lock_guard lock(FMutex);
        FRanges.push_back(ARequest.has_header("Range") ? ARequest.get_header_value("Range") : "");
    }

    const std::string *find(const std::string &AName) {
        const std::lock_guard lock(FMutex);
        const auto found = FFiles.find(AName);
        return found == FFiles.end() ? nullptr : &found->second;
    }

    // How far a body may go now; waits while the gate stands at AOffset.
    size_t waitForRoom(size_t AOffset, size_t AEnd, httplib::DataSink &ASink) {
        std::unique_lock lock(FMutex);
        while (!FStopping && FHoldAt <= AOffset && ASink.is_writable())
            FChanged.wait_for(lock, std::chrono::milliseconds(100));
        return FStopping ? 0 : std::min(AEnd, std::max(FHoldAt, AOffset));
    }

    std::mutex FMutex;
    std::condition_variable FChanged;
    std::map<std::string, std::string> FFiles;
    std::vector<std::string> FRanges;
    size_t FHoldAt = SIZE_MAX;
    bool FStopping = false;
};
