#pragma once
// A self-signed certificate and its key, made with the openssl command line in a temporary folder that
// lives as long as the object.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TestCertificate {
public:
    // The names the certificate is valid for, as subjectAltName entries ("DNS:localhost", "IP:127.0.0.1").
    explicit TestCertificate(const QStringList &subjectAltNames = {QStringLiteral("DNS:localhost")});

    // False when openssl is missing or failed; error() tells why.
    bool isValid() const { return FError.isEmpty(); }
    const QString &error() const { return FError; }
    QString certificatePath() const { return FFolder.filePath(QStringLiteral("certificate.pem")); }
    QString keyPath() const { return FFolder.filePath(QStringLiteral("key.pem")); }
    QByteArray certificatePem() const;
    QByteArray keyPem() const;

private:
    QTemporaryDir FFolder;
    QString FError;
};
