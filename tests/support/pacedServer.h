#pragma once
// An HTTP/1.1 server of a test on 127.0.0.1 that serves given resources, with byte ranges and keep-alive, at a
// slow pace: an answer's header at once, then its body in blocks with a pause before each. One thread serves
// every connection from an event loop, as a web server serves many slow clients: a thousand paced transfers
// cost the test one thread, where a thread per connection would take the cores from the threads of the tool
// being measured (a remote server's work is done on its own machine).

#include <QByteArray>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class PacedServer {
public:
    struct Options {
        size_t block = 1024;
        std::chrono::milliseconds pause{100};
    };

    explicit PacedServer(const Options &AOptions);
    // Closes every connection, whatever it was sending.
    ~PacedServer();
    PacedServer(const PacedServer &) = delete;
    PacedServer &operator=(const PacedServer &) = delete;

    // Any time; AContent must stay valid while the server lives (it is not copied).
    void addResource(const std::string &APath, const QByteArray &AContent);
    std::string url(const std::string &APath) const;

private:
    struct Resource {
        QByteArray content;
        std::string entityTag;
    };
    class Loop;

    // The resource served at APath; false when there is none.
    bool find(const std::string &APath, Resource &AResource) const;

    mutable std::mutex FLock; // between addResource and the serving thread
    std::map<std::string, Resource> FResources;
    int FPort = 0;
    std::unique_ptr<Loop> FLoop;
    std::thread FThread; // last: started once the rest exists
};
