#include "testCertificate.h"

#include "serverProcess.h"

#include <QFile>

namespace {

const QString opensslProgram = QStringLiteral("/usr/bin/openssl");

QByteArray fileContents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The date form of `openssl ca -startdate/-enddate`.
std::string opensslDate(const QDateTime &date) {
    return date.toUTC().toString(QStringLiteral("yyyyMMddHHmmss'Z'")).toStdString();
}

// Self-signed and marked as an authority, so that a peer can also be told to trust it as its own issuer;
// openssl's records of what it signed go into the folder.
QString signingConfiguration(const QString &folder) {
    return QStringLiteral("[ca]\n"
                          "default_ca = testSigner\n"
                          "[testSigner]\n"
                          "database = %1/index.txt\n"
                          "new_certs_dir = %1\n"
                          "rand_serial = yes\n"
                          "unique_subject = no\n"
                          "default_md = sha256\n"
                          "policy = anyName\n"
                          "copy_extensions = copy\n"
                          "x509_extensions = selfSigned\n"
                          "[anyName]\n"
                          "commonName = supplied\n"
                          "[selfSigned]\n"
                          "basicConstraints = critical,CA:true\n"
                          "subjectKeyIdentifier = hash\n")
        .arg(folder);
}

} // namespace

TestCertificate::TestCertificate(const QStringList &subjectAltNames, const Validity &validity) {
    if (!FFolder.isValid()) {
        FError = QStringLiteral("cannot create a temporary folder");
        return;
    }
    if (!QFile::exists(opensslProgram)) {
        FError = QStringLiteral("openssl is not installed (%1)").arg(opensslProgram);
        return;
    }
    const std::string key = keyPath().toStdString();
    const std::string request = FFolder.filePath(QStringLiteral("request.csr")).toStdString();
    if (!writeSigningConfiguration() ||
        !runOpenssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-subj", "/CN=Vortlane test server", "-addext",
                     ("subjectAltName=" + subjectAltNames.join(QLatin1Char(','))).toStdString(), "-keyout",
                     key, "-out", request}))
        return;
    const std::string configuration = FFolder.filePath(QStringLiteral("ca.cnf")).toStdString();
    const std::string certificate = certificatePath().toStdString();
    std::vector<std::string> signing = {"ca", "-batch", "-config", configuration, "-selfsign", "-keyfile",
                                        key,  "-in",    request,   "-out",        certificate, "-notext"};
    if (validity.notBefore.isValid() && validity.notAfter.isValid())
        signing.insert(signing.end(), {"-startdate", opensslDate(validity.notBefore), "-enddate",
                                       opensslDate(validity.notAfter)});
    else
        signing.insert(signing.end(), {"-days", "2"});
    runOpenssl(signing);
}

bool TestCertificate::writeSigningConfiguration() {
    QFile configuration(FFolder.filePath(QStringLiteral("ca.cnf")));
    QFile database(FFolder.filePath(QStringLiteral("index.txt")));
    if (!configuration.open(QIODevice::WriteOnly) ||
        configuration.write(signingConfiguration(FFolder.path()).toUtf8()) < 0 ||
        !database.open(QIODevice::WriteOnly)) {
        FError = QStringLiteral("cannot write the openssl signing configuration");
        return false;
    }
    return true;
}

bool TestCertificate::runOpenssl(const std::vector<std::string> &arguments) {
    const QString errorLog = FFolder.filePath(QStringLiteral("openssl.log"));
    if (runToEnd(opensslProgram.toStdString(), arguments, errorLog.toStdString()) == 0)
        return true;
    FError = QStringLiteral("openssl %1 failed: ").arg(QString::fromStdString(arguments.front())) +
             QString::fromLocal8Bit(fileContents(errorLog));
    return false;
}

QByteArray TestCertificate::certificatePem() const {
    return fileContents(certificatePath());
}

QByteArray TestCertificate::keyPem() const {
    return fileContents(keyPath());
}
