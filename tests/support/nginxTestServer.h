#pragma once
// nginx serving a folder on a free 127.0.0.1 port, with a private configuration and private temporary
// folders; byte ranges are served as nginx does. Stopped by the destructor.
//
//     if (!NginxTestServer::isAvailable())
//         GTEST_SKIP() << NginxTestServer::missingMessage();

#include "serverProcess.h"

#include <QString>
#include <QTemporaryDir>

#include <string>
#include <vector>

class NginxTestServer {
public:
    struct Options {
        QString certificatePath; // with a key: the server speaks TLS
        QString keyPath;
        QString extraServerConfig; // directives added to the server block, e.g. locations
        bool logRequests = false;  // see loggedRequests()
    };

    // A request as nginx logged it when it had answered.
    struct LoggedRequest {
        std::string connection; // nginx's serial number of the connection that carried it
        bool resumedSession;    // its connection's TLS session was resumed rather than negotiated afresh
        std::string request;    // "GET /path HTTP/1.1"
    };

    static bool isAvailable();
    static QString missingMessage();

    NginxTestServer(const QString &rootFolder, const Options &options);
    explicit NginxTestServer(const QString &rootFolder) : NginxTestServer(rootFolder, Options()) {}
    ~NginxTestServer();
    NginxTestServer(const NginxTestServer &) = delete;
    NginxTestServer &operator=(const NginxTestServer &) = delete;

    // False when nginx could not be started; error() tells why.
    bool isRunning() const { return FPort != 0; }
    const QString &error() const { return FError; }
    int port() const { return FPort; }
    // "http://127.0.0.1:<port><path>" (https with TLS).
    std::string url(const std::string &path = "/") const;
    // The requests answered so far, in the order they ended; empty unless the options asked for the log.
    std::vector<LoggedRequest> loggedRequests() const;

private:
    bool startOnce(const QString &rootFolder, const Options &options, int port);

    QTemporaryDir FFolder;
    ChildProcess FProcess;
    int FPort = 0;
    bool FSecure = false;
    QString FError;
};
