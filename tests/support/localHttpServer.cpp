/*
 * Runs an httplib server on a background thread of the test: start() binds on the calling thread,
 * so a failed bind throws there, and only the accept loop runs on FThread.
 */
#include "localHttpServer.h"

#include <stdexcept>

LocalHttpServer::LocalHttpServer() : LocalHttpServer(std::make_unique<httplib::Server>()) {}

LocalHttpServer::LocalHttpServer(std::unique_ptr<httplib::Server> server)
    : FServer(std::move(server)), FSecure(dynamic_cast<httplib::SSLServer *>(FServer.get()) != nullptr) {}

LocalHttpServer::~LocalHttpServer() {
    stop();
}

void LocalHttpServer::start(int APort) {
    FPort = APort == 0 ? FServer->bind_to_any_port("127.0.0.1")
                       : (FServer->bind_to_port("127.0.0.1", APort) ? APort : -1);
    // Either way of binding gives -1 on failure, so one check covers both.
    if (FPort <= 0)
        throw std::runtime_error("test server: cannot bind to 127.0.0.1");
    FThread = std::thread([this] { FServer->listen_after_bind(); });
    // The socket already listens; wait until the accept loop runs so that stop() cannot miss it.
    while (!FServer->is_running())
        std::this_thread::yield();
}

void LocalHttpServer::stop() {
    // Makes a second stop(), or one without a start(), do nothing, which the destructor relies on.
    if (!FThread.joinable())
        return;
    FServer->stop();
    FThread.join();
}

std::string LocalHttpServer::url(const std::string &path) const {
    return std::string(FSecure ? "https" : "http") + "://127.0.0.1:" + std::to_string(FPort) + path;
}
