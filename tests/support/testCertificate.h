#pragma once
// A self-signed certificate and its key, made with the openssl command line in a temporary folder that
// lives as long as the object.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <vector>

class TestCertificate {
public:
    // The period the certificate is valid in; without dates it is valid from now for two days.
    struct Validity {
        QDateTime notBefore;
        QDateTime notAfter;
    };

    // The names the certificate is valid for, as subjectAltName entries ("DNS:localhost", "IP:127.0.0.1").
    explicit TestCertificate(const QStringList &subjectAltNames = {QStringLiteral("DNS:localhost")},
                             const Validity &validity = {});

    // False when openssl is missing or failed; error() tells why.
    bool isValid() const { return FError.isEmpty(); }
    const QString &error() const { return FError; }
    QString certificatePath() const { return FFolder.filePath(QStringLiteral("certificate.pem")); }
    QString keyPath() const { return FFolder.filePath(QStringLiteral("key.pem")); }
    QByteArray certificatePem() const;
    QByteArray keyPem() const;

private:
    // Runs openssl with the arguments; false, with error() set, when it fails.
    bool runOpenssl(const std::vector<std::string> &arguments);
    // The signing set-up of `openssl ca`, which alone can set the start of the validity period.
    bool writeSigningConfiguration();

    QTemporaryDir FFolder;
    QString FError;
};
