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

    // Fetches AURL (http or https, TLS peers verified, redirects followed) into ABody. Returns false and
    // leaves ABody empty on any failure, an HTTP status of 400 or more included. Setting *ACancelled from
    // another thread makes a running Get give up within about a second.
    bool Get(const QString &AURL, QByteArray &ABody, const std::atomic_bool *ACancelled = nullptr);

    // Why the last Get failed; empty after a success. For diagnostics only.
    QString LastError() const { return FLastError; }

private:
    QString FUserAgent;
    int FTimeOut = 30000;
    QString FLastError;
};
