/*
 * Writes an nginx configuration into a temporary folder, runs nginx on it as a child process and
 * reads its access log back. The constructor does all the starting: it tries ports with
 * startOnce() and sets FPort only once nginx accepts connections, so a non-zero FPort is what
 * marks a running server. Failures do not throw but leave a text in FError. The configuration, the
 * logs and nginx's temporary files all lie under FFolder.
 */
#include "nginxTestServer.h"

#include "serverProcess.h"

#include <QDir>
#include <QFile>

namespace {

const QString nginxProgram = QStringLiteral("/usr/sbin/nginx");

QString configuration(const QString &prefix, const QString &rootFolder,
                      const NginxTestServer::Options &options, int port) {
    const bool secure = !options.certificatePath.isEmpty();
    QString tls;
    // Without a certificate this stays empty and %5 adds nothing to the server block.
    if (secure)
        tls = QStringLiteral("        ssl_certificate %1;\n        ssl_certificate_key %2;\n")
                  .arg(options.certificatePath, options.keyPath);
    // With daemon and master_process off, nginx is the spawned child itself, so stopping the child
    // stops the server. All values go into one arg() call, which replaces in a single pass: a "%1"
    // inside a path or the extra directives is not substituted again.
    return QStringLiteral("daemon off;\n"
                          "master_process off;\n"
                          "worker_processes 1;\n"
                          "error_log %1/error.log;\n"
                          "pid %1/nginx.pid;\n"
                          "events { worker_connections 256; }\n"
                          "http {\n"
                          "    log_format requests '$connection $ssl_session_reused $request';\n"
                          "    access_log %7;\n"
                          "    client_body_temp_path %1/client_body;\n"
                          "    proxy_temp_path %1/proxy;\n"
                          "    fastcgi_temp_path %1/fastcgi;\n"
                          "    uwsgi_temp_path %1/uwsgi;\n"
                          "    scgi_temp_path %1/scgi;\n"
                          "    default_type application/octet-stream;\n"
                          "    sendfile on;\n"
                          "    server {\n"
                          "        listen 127.0.0.1:%2%3;\n"
                          "        root %4;\n"
                          "%5"
                          "%6\n"
                          "    }\n"
                          "}\n")
        .arg(prefix, QString::number(port), secure ? QStringLiteral(" ssl") : QString(), rootFolder, tls,
             options.extraServerConfig,
             options.logRequests ? prefix + QStringLiteral("/access.log requests") : QStringLiteral("off"));
}

} // namespace

bool NginxTestServer::isAvailable() {
    return QFile::exists(nginxProgram);
}

QString NginxTestServer::missingMessage() {
    return QStringLiteral("nginx is not installed (%1): install the Debian package nginx").arg(nginxProgram);
}

NginxTestServer::NginxTestServer(const QString &rootFolder, const Options &options)
    : FSecure(!options.certificatePath.isEmpty()) {
    if (!isAvailable()) {
        FError = missingMessage();
        return;
    }
    if (!FFolder.isValid()) {
        FError = QStringLiteral("cannot create a temporary folder");
        return;
    }
    // The port is free when chosen but may be taken before nginx binds it: a few tries.
    for (int attempt = 0; attempt < 5 && !isRunning(); ++attempt) {
        // 0 when no port could be had; that uses up a try as well.
        const int port = freeLoopbackPort();
        // nginx takes a relative root from its prefix, here the temporary folder, hence the
        // absolute path.
        if (port && startOnce(QDir(rootFolder).absolutePath(), options, port))
            FPort = port;
    }
}

NginxTestServer::~NginxTestServer() {
    FProcess.stop();
}

bool NginxTestServer::startOnce(const QString &rootFolder, const Options &options, int port) {
    const QString prefix = FFolder.path();
    QFile config(FFolder.filePath(QStringLiteral("nginx.conf")));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        FError = QStringLiteral("cannot write the nginx configuration");
        return false;
    }
    config.write(configuration(prefix, rootFolder, options, port).toUtf8());
    config.close();
    const QString errorLog = prefix + QStringLiteral("/error.log");
    // -e names the log nginx uses before it has read the configuration. The child's error output
    // goes to the same file, so early failures can be reported from it too.
    if (!FProcess.start(
            nginxProgram.toStdString(),
            {"-p", prefix.toStdString(), "-c", config.fileName().toStdString(), "-e", errorLog.toStdString()},
            errorLog.toStdString())) {
        FError = QStringLiteral("nginx did not start");
        return false;
    }
    if (FProcess.waitUntilAccepting(port))
        return true;
    // start() refuses while a child is held, so this one must be gone before the next try.
    FProcess.stop();
    QFile log(errorLog);
    FError = QStringLiteral("nginx did not accept connections: ");
    // The log is appended to, so after several tries it can also hold messages of the earlier
    // ones.
    if (log.open(QIODevice::ReadOnly))
        FError += QString::fromUtf8(log.readAll());
    return false;
}

std::vector<NginxTestServer::LoggedRequest> NginxTestServer::loggedRequests() const {
    std::vector<LoggedRequest> requests;
    QFile log(FFolder.filePath(QStringLiteral("access.log")));
    if (!log.open(QIODevice::ReadOnly))
        return requests;
    while (!log.atEnd()) {
        // The "requests" log format puts two fields without spaces first: "7 r GET /a HTTP/1.1"
        // gives connection "7", a resumed session, and "GET /a HTTP/1.1" joined again from the
        // remaining three fields.
        const QList<QByteArray> fields = log.readLine().trimmed().split(' ');
        if (fields.size() >= 3)
            requests.push_back(
                {fields[0].toStdString(), fields[1] == "r", fields.mid(2).join(' ').toStdString()});
    }
    return requests;
}

std::string NginxTestServer::url(const std::string &path) const {
    return std::string(FSecure ? "https" : "http") + "://127.0.0.1:" + std::to_string(FPort) + path;
}
