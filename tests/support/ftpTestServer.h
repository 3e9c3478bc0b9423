#pragma once
// A real FTP server (pyftpdlib, run by Debian's /usr/bin/python3) on a free 127.0.0.1 port, serving a
// temporary folder to one user with a password (full rights) and to anonymous users (read only).
// Stopped by the destructor.
//
//     if (!FtpTestServer::isAvailable())
//         GTEST_SKIP() << FtpTestServer::missingMessage();

#include "serverProcess.h"

#include <QString>
#include <QTemporaryDir>

class FtpTestServer {
public:
    static bool isAvailable();
    static QString missingMessage();

    FtpTestServer(const QString &userName = QStringLiteral("tester"),
                  const QString &password = QStringLiteral("secret"));
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer &) = delete;
    FtpTestServer &operator=(const FtpTestServer &) = delete;

    // False when the server could not be started; error() tells why.
    bool isRunning() const { return FPort != 0; }
    const QString &error() const { return FError; }
    int port() const { return FPort; }
    // The folder served as the FTP root.
    QString rootFolder() const { return FFolder.filePath(QStringLiteral("root")); }
    const QString &userName() const { return FUserName; }
    const QString &password() const { return FPassword; }

private:
    QTemporaryDir FFolder;
    ChildProcess FProcess;
    QString FUserName;
    QString FPassword;
    int FPort = 0;
    QString FError;
};
