#include "testCertificate.h"

#include "serverProcess.h"

#include <QFile>

namespace {

const QString opensslProgram = QStringLiteral("/usr/bin/openssl");

QByteArray fileContents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TestCertificate::TestCertificate(const QStringList &subjectAltNames) {
    if (!FFolder.isValid()) {
        FError = QStringLiteral("cannot create a temporary folder");
        return;
    }
    if (!QFile::exists(opensslProgram)) {
        FError = QStringLiteral("openssl is not installed (%1)").arg(opensslProgram);
        return;
    }
    const QString errorLog = FFolder.filePath(QStringLiteral("openssl.log"));
    const int exitCode =
        runToEnd(opensslProgram.toStdString(),
                 {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-days", "2", "-subj", "/CN=Vortlane test server", "-addext",
                  ("subjectAltName=" + subjectAltNames.join(QLatin1Char(','))).toStdString(), "-keyout",
                  keyPath().toStdString(), "-out", certificatePath().toStdString()},
                 errorLog.toStdString());
    if (exitCode != 0) {
        QFile log(errorLog);
        FError = QStringLiteral("openssl failed: ") +
                 (log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString());
    }
}

QByteArray TestCertificate::certificatePem() const {
    return fileContents(certificatePath());
}

QByteArray TestCertificate::keyPem() const {
    return fileContents(keyPath());
}
