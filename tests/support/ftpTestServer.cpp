#include "ftpTestServer.h"

#include "serverProcess.h"

#include <QDir>
#include <QFile>

namespace {

// Debian's python with python3-pyftpdlib; a plain "python3" on the path may be another installation.
const QString pythonProgram = QStringLiteral("/usr/bin/python3");

// Prints the chosen port once the server listens, then serves until it is terminated.
const char serverScript[] = R"(import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, user, password = sys.argv[1:4]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
authorizer.add_anonymous(root, perm="elr")
FTPHandler.authorizer = authorizer
FTPHandler.permit_foreign_addresses = False
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
)";

bool hasPyftpdlib() {
    return runToEnd(pythonProgram.toStdString(), {"-c", "import pyftpdlib"}) == 0;
}

} // namespace

bool FtpTestServer::isAvailable() {
    static const bool available = QFile::exists(pythonProgram) && hasPyftpdlib();
    return available;
}

QString FtpTestServer::missingMessage() {
    return QStringLiteral("pyftpdlib is not available to %1: install the Debian package python3-pyftpdlib")
        .arg(pythonProgram);
}

FtpTestServer::FtpTestServer(const QString &userName, const QString &password)
    : FUserName(userName), FPassword(password) {
    if (!isAvailable()) {
        FError = missingMessage();
        return;
    }
    if (!FFolder.isValid() || !QDir(FFolder.path()).mkdir(QStringLiteral("root"))) {
        FError = QStringLiteral("cannot create the served folder");
        return;
    }
    const QString scriptPath = FFolder.filePath(QStringLiteral("ftpserver.py"));
    QFile script(scriptPath);
    if (!script.open(QIODevice::WriteOnly) || script.write(serverScript) < 0) {
        FError = QStringLiteral("cannot write the server script");
        return;
    }
    script.close();
    // The server logs every command: into a file, so that a full pipe never stalls it.
    const QString logPath = FFolder.filePath(QStringLiteral("ftpserver.log"));
    int port = 0;
    // The port line comes once the socket listens.
    if (FProcess.start(pythonProgram.toStdString(),
                       {scriptPath.toStdString(), rootFolder().toStdString(), userName.toStdString(),
                        password.toStdString()},
                       logPath.toStdString()))
        port = QString::fromStdString(FProcess.readLine()).trimmed().toInt();
    if (port > 0 && FProcess.waitUntilAccepting(port)) {
        FPort = port;
    } else {
        QFile log(logPath);
        FError = QStringLiteral("the FTP server did not start: ") +
                 (log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString());
    }
}

FtpTestServer::~FtpTestServer() {
    FProcess.stop();
}
