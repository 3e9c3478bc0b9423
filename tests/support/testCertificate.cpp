#include "testCertificate.h"

#include <QFile>
#include <QProcess>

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
    QProcess openssl;
    openssl.start(opensslProgram,
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=Vortlane test server"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=") + subjectAltNames.join(QLatin1Char(',')),
                   QStringLiteral("-keyout"), keyPath(), QStringLiteral("-out"), certificatePath()});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0)
        FError = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
}

QByteArray TestCertificate::certificatePem() const {
    return fileContents(certificatePath());
}

QByteArray TestCertificate::keyPem() const {
    return fileContents(keyPath());
}
