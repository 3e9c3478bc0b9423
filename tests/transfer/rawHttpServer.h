#pragma once
// A loopback HTTP server whose answers are exact bytes chosen by the test: headers no library adds or
// drops, bodies shorter than their Content-Length, ranges ignored. Each connection has its own thread and
// gets one answer, after which the server closes it.

#include "support/loopbackListener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class RawHttpServer {
public:
    // Given the request head (request line and headers) and its index from 0, returns the answer's bytes.
    using Responder = std::function<std::string(const std::string &ARequest, int AIndex)>;

    explicit RawHttpServer(Responder AResponder) : FResponder(std::move(AResponder)) {
        const LoopbackListener listener = listenOnLoopback(16);
        if (listener.fd < 0)
            throw std::runtime_error("raw test server: cannot listen on 127.0.0.1");
        FListener = listener.fd;
        FPort = listener.port;
        FThread = std::thread([this] { serve(); });
    }
    ~RawHttpServer() {
        FStopping = true;
        ::shutdown(FListener, SHUT_RDWR);
        FThread.join();
        {
            // Unblocks connection threads still waiting for their client.
            std::lock_guard<std::mutex> lock(FLock);
            for (const int connection : FConnections)
                ::shutdown(connection, SHUT_RDWR);
        }
        for (std::thread &thread : FConnectionThreads)
            thread.join();
        for (const int connection : FConnections)
            ::close(connection);
        ::close(FListener);
    }
    RawHttpServer(const RawHttpServer &) = delete;
    RawHttpServer &operator=(const RawHttpServer &) = delete;

    std::string url(const std::string &APath = "/file") const {
        return "http://127.0.0.1:" + std::to_string(FPort) + APath;
    }
    int port() const { return FPort; }
    // Keeps each connection open after its answer until the client closes it: a body shorter than its
    // Content-Length then stalls instead of ending.
    void setHoldOpen(bool AValue) { FHoldOpen = AValue; }
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FRequests;
    }

    static std::string answer(const std::string &AStatusLine, const std::string &AHeaders,
                              const std::string &ABody) {
        return "HTTP/1.1 " + AStatusLine + "\r\n" + AHeaders + "Connection: close\r\n\r\n" + ABody;
    }

private:
    void serve() {
        while (!FStopping) {
            const int connection = ::accept(FListener, nullptr, nullptr);
            if (connection < 0)
                return;
            std::lock_guard<std::mutex> lock(FLock);
            FConnections.push_back(connection);
            FConnectionThreads.emplace_back([this, connection] { answerConnection(connection); });
        }
    }

    void answerConnection(int connection) {
        {
            std::string head;
            char chunk[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t received = ::recv(connection, chunk, sizeof(chunk), 0);
                if (received <= 0)
                    break;
                head.append(chunk, static_cast<size_t>(received));
            }
            int index = 0;
            {
                std::lock_guard<std::mutex> lock(FLock);
                index = static_cast<int>(FRequests.size());
                FRequests.push_back(head);
            }
            const std::string response = FResponder(head, index);
            size_t sent = 0;
            while (sent < response.size()) {
                const ssize_t written =
                    ::send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (written <= 0)
                    break;
                sent += static_cast<size_t>(written);
            }
            if (!FHoldOpen)
                ::shutdown(connection, SHUT_WR);
            // Wait for the client to close, so that it reads the whole answer before the reset of a close.
            while (::recv(connection, chunk, sizeof(chunk), 0) > 0) {
            }
        }
    }

    Responder FResponder;
    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStopping{false};
    std::atomic<bool> FHoldOpen{false};
    mutable std::mutex FLock;
    std::vector<std::string> FRequests;
    std::vector<int> FConnections;
    std::vector<std::thread> FConnectionThreads;
    std::thread FThread;
};
