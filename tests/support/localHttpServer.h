#pragma once
// An HTTP server of a test on 127.0.0.1, on a port the system chooses or a given one, serving from its own
// thread.
// Register handlers on server() before start(); the destructor stops the server and joins its thread.

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

class LocalHttpServer {
public:
    LocalHttpServer();
    // For a TLS server (httplib::SSLServer) or another subclass.
    explicit LocalHttpServer(std::unique_ptr<httplib::Server> server);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer &) = delete;
    LocalHttpServer &operator=(const LocalHttpServer &) = delete;

    httplib::Server &server() { return *FServer; }
    // Binds (to APort, or a port the system chooses) and starts serving; returns once the server accepts
    // connections.
    void start(int APort = 0);
    void stop();
    int port() const { return FPort; }
    // "http://127.0.0.1:<port><path>" (https for a TLS server).
    std::string url(const std::string &path = "/") const;

private:
    std::unique_ptr<httplib::Server> FServer;
    std::thread FThread;
    int FPort = 0;
    bool FSecure = false;
};
