#pragma once
// An HTTP server on 127.0.0.1 that answers every DELETE with one status and records the request lines.

#include "support/localHttpServer.h"

#include <QString>

#include <mutex>
#include <string>
#include <vector>

class DeleteServer {
public:
    explicit DeleteServer(int AStatus, std::string ABody = std::string()) {
        FServer.server().Delete(
            ".*", [this, AStatus, ABody](const httplib::Request &ARequest, httplib::Response &AResponse) {
                {
                    std::lock_guard<std::mutex> lock(FLock);
                    FRequests.push_back(ARequest.method + " " + ARequest.target);
                }
                AResponse.status = AStatus;
                if (!ABody.empty())
                    AResponse.set_content(ABody, "text/plain");
            });
        FServer.start();
    }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(FLock);
        return FRequests;
    }
    QString url(const std::string &APath) const { return QString::fromStdString(FServer.url(APath)); }

private:
    std::mutex FLock;
    std::vector<std::string> FRequests;
    LocalHttpServer FServer; // last: stopped before the state its handler uses goes
};
