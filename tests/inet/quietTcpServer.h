#pragma once
// A TCP server on 127.0.0.1 that accepts one client and says only what the test makes it say: for servers
// that never answer, stall in the middle of a body, drop the connection or answer nonsense.

#include "support/loopbackListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

class QuietTcpServer {
public:
    QuietTcpServer() {
        const LoopbackListener listener = listenOnLoopback(4);
        FListener = listener.fd;
        FPort = listener.port;
    }
    ~QuietTcpServer() {
        dropClient();
        if (FListener >= 0)
            ::close(FListener);
    }
    QuietTcpServer(const QuietTcpServer &) = delete;
    QuietTcpServer &operator=(const QuietTcpServer &) = delete;

    int port() const { return FPort; }

    // Waits (30 s at most) for a client and reads its request up to the end of the headers.
    bool acceptRequest() {
        dropClient();
        pollfd waiting{FListener, POLLIN, 0};
        if (::poll(&waiting, 1, 30000) != 1 || (FClient = ::accept(FListener, nullptr, nullptr)) < 0)
            return false;
        return readRequest();
    }
    // Reads the next request of the client accepted last, up to the end of its headers (30 s at most).
    bool readRequest() {
        std::string &request = FRequest;
        request.clear();
        char block[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd reading{FClient, POLLIN, 0};
            if (::poll(&reading, 1, 30000) != 1)
                return false;
            const ssize_t count = ::recv(FClient, block, sizeof(block), 0);
            if (count <= 0)
                return false;
            request.append(block, static_cast<size_t>(count));
        }
        return true;
    }
    // The request read by acceptRequest, headers included.
    const std::string &request() const { return FRequest; }
    bool send(const std::string &text) {
        return ::send(FClient, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    void dropClient() {
        if (FClient >= 0)
            ::close(FClient);
        FClient = -1;
    }

private:
    int FListener = -1;
    int FClient = -1;
    int FPort = 0;
    std::string FRequest;
};
