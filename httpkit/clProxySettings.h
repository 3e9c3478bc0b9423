#pragma once
// The proxy records handed to every transfer thread: one for HTTP and HTTPS, one for FTP.

#include <QString>

enum TclAuthorizationType { atAutoDetect, atBasic };

enum TclFtpProxyType {
    ptNone,
    ptUserSite,
    ptSite,
    ptOpen,
    ptUserPass,
    ptTransparent,
    ptCustomProxy,
    ptAccount
};

// What both records share: the proxy server and the credentials for it.
class TclProxySettings {
public:
    bool operator==(const TclProxySettings &) const = default;

    QString UserName() const { return FUserName; }
    void SetUserName(const QString &AValue) { FUserName = AValue; }
    QString Password() const { return FPassword; }
    void SetPassword(const QString &AValue) { FPassword = AValue; }
    // Empty: no proxy.
    QString Server() const { return FServer; }
    void SetServer(const QString &AValue) { FServer = AValue; }
    int Port() const { return FPort; }
    // 0 to 65535; other values are ignored.
    void SetPort(int AValue);

protected:
    explicit TclProxySettings(int ADefaultPort) : FPort(ADefaultPort) {}

private:
    QString FUserName;
    QString FPassword;
    QString FServer;
    int FPort;
};

class TclHttpProxySettings : public TclProxySettings {
public:
    TclHttpProxySettings() : TclProxySettings(8080) {}
    void Assign(const TclHttpProxySettings &ASource) { *this = ASource; }
    bool operator==(const TclHttpProxySettings &) const = default;

    TclAuthorizationType AuthorizationType() const { return FAuthorizationType; }
    void SetAuthorizationType(TclAuthorizationType AValue) { FAuthorizationType = AValue; }

private:
    TclAuthorizationType FAuthorizationType = atAutoDetect;
};

class TclFtpProxySettings : public TclProxySettings {
public:
    TclFtpProxySettings() : TclProxySettings(21) {}
    void Assign(const TclFtpProxySettings &ASource) { *this = ASource; }
    bool operator==(const TclFtpProxySettings &) const = default;

    TclFtpProxyType ProxyType() const { return FProxyType; }
    void SetProxyType(TclFtpProxyType AValue) { FProxyType = AValue; }

private:
    TclFtpProxyType FProxyType = ptNone;
};

// The proxy entry of the internet open for one scheme: "scheme=server:port", the server prefixed with
// "scheme://" unless it names its own scheme; empty when ASettings name no server.
QString ProxyEntry(const QString &AScheme, const TclProxySettings &ASettings);
