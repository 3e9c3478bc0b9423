#pragma once
// A scripted FTP server on 127.0.0.1 that logs a client in and then stops answering at the first command
// of the given verbs: the peer of a request that never ends. It takes any number of clients, each on a
// thread of its own, and counts the stalled commands.

#include "support/loopbackListener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class StallingFtpServer {
public:
    explicit StallingFtpServer(std::set<std::string> AStallingVerbs)
        : FStallingVerbs(std::move(AStallingVerbs)) {
        const LoopbackListener listener = listenOnLoopback(16);
        FListener = listener.fd;
        FPort = listener.port;
        if (FListener >= 0)
            FThread = std::thread([this] { serve(); });
    }
    ~StallingFtpServer() {
        FStopping = true;
        if (FThread.joinable()) {
            ::shutdown(FListener, SHUT_RDWR);
            FThread.join();
        }
        {
            // Ends the reads of clients that are still connected.
            std::lock_guard<std::mutex> lock(FLock);
            for (const int client : FClients)
                ::shutdown(client, SHUT_RDWR);
        }
        for (std::thread &thread : FClientThreads)
            thread.join();
        for (const int client : FClients)
            ::close(client);
        if (FListener >= 0)
            ::close(FListener);
    }
    StallingFtpServer(const StallingFtpServer &) = delete;
    StallingFtpServer &operator=(const StallingFtpServer &) = delete;

    int port() const { return FPort; }
    // The command lines left without an answer, in arrival order.
    std::vector<std::string> stalledCommands() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FStalled;
    }

private:
    void serve() {
        for (;;) {
            const int client = ::accept(FListener, nullptr, nullptr);
            if (client < 0 || FStopping) {
                if (client >= 0)
                    ::close(client);
                return;
            }
            std::lock_guard<std::mutex> lock(FLock);
            FClients.push_back(client);
            FClientThreads.emplace_back([this, client] { talk(client); });
        }
    }

    static bool say(int AClient, const std::string &AReply) {
        const std::string line = AReply + "\r\n";
        return ::send(AClient, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    }

    // Answers the log-in and the set-up commands; a stalling verb gets no answer, and neither does
    // anything after it, until the client goes.
    void talk(int AClient) {
        if (!say(AClient, "220 ready"))
            return;
        std::string received;
        char block[1024];
        bool stalled = false;
        for (;;) {
            const ssize_t count = ::recv(AClient, block, sizeof(block), 0);
            if (count <= 0)
                return;
            received.append(block, static_cast<size_t>(count));
            for (size_t end; !stalled && (end = received.find("\r\n")) != std::string::npos;) {
                const std::string line = received.substr(0, end);
                received.erase(0, end + 2);
                std::string verb = line.substr(0, line.find(' '));
                std::transform(verb.begin(), verb.end(), verb.begin(), ::toupper);
                if (FStallingVerbs.count(verb) != 0) {
                    std::lock_guard<std::mutex> lock(FLock);
                    FStalled.push_back(line);
                    stalled = true;
                } else {
                    say(AClient, replyTo(verb));
                }
            }
        }
    }

    static std::string replyTo(const std::string &AVerb) {
        if (AVerb == "USER")
            return "331 password please";
        if (AVerb == "PASS")
            return "230 logged in";
        if (AVerb == "PWD")
            return "257 \"/\" is the current folder";
        if (AVerb == "QUIT")
            return "221 bye";
        return "200 ok";
    }

    const std::set<std::string> FStallingVerbs;
    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStopping{false};
    mutable std::mutex FLock;
    std::vector<std::string> FStalled;
    std::vector<int> FClients;
    std::vector<std::thread> FClientThreads;
    std::thread FThread;
};
