#pragma once
// TclHttp: a small blocking HTTP client on libcurl for short requests such as the album query.
// One Get runs at a time per object; the properties are not changed while a Get runs.

#include <QByteArray>
#include <QString>

#include <atomic>

class TclHttp {
public:
    TclHttp();

    QString UserAgent() const { return FUserAgent; }
    void SetUserAgent(const QString &AValue) { FUserAgent = AValue; }

    // Milliseconds allowed for connecting, and for the answer to stall without a byte arriving.
    int TimeOut() const { return FTimeOut; }
    void SetTimeOut(int AValue);

    // Certificate authorities (PEM) trusted besides the system's, for a server with a private authority.
    QByteArray TrustedCertificates() const { return FTrustedCertificates; }
    void SetTrustedCertificates(const QByteArray &APem) { FTrustedCertificates = APem; }

    // The largest answer body a Get accepts, after decompression; the album pages are a few KiB.
    static constexpr qint64 MaxBodySize = 8 * 1024 * 1024;

    // Fetches AURL (http or https, TLS peers verified) into ABody. Redirects are followed, but never from an
    // https URL to plain http. Returns false and leaves ABody empty on any failure, an HTTP status of 400 or
    // more and a body over MaxBodySize included. Setting *ACancelled from another thread makes a running Get
    // give up within about a second.
    bool Get(const QString &AURL, QByteArray &ABody, const std::atomic_bool *ACancelled = nullptr);

    // Why the last Get failed; empty after a success. For diagnostics only.
    QString LastError() const { return FLastError; }
    // The HTTP status of the last Get's answer; 0 when none came.
    long LastStatus() const { return FLastStatus; }

private:
    QString FUserAgent;
    int FTimeOut = 30000;
    QByteArray FTrustedCertificates;
    QString FLastError;
    long FLastStatus = 0;
};
