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

class TclHttpProxySettings {
public:
    void Assign(const TclHttpProxySettings &ASource) { *this = ASource; }
    bool operator==(const TclHttpProxySettings &) const = default;

    TclAuthorizationType AuthorizationType() const { return FAuthorizationType; }
    void SetAuthorizationType(TclAuthorizationType AValue) { FAuthorizationType = AValue; }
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

private:
    TclAuthorizationType FAuthorizationType = atAutoDetect;
    QString FUserName;
    QString FPassword;
    QString FServer;
    int FPort = 8080;
};

class TclFtpProxySettings {
public:
    void Assign(const TclFtpProxySettings &ASource) { *this = ASource; }
    bool operator==(const TclFtpProxySettings &) const = default;

    TclFtpProxyType ProxyType() const { return FProxyType; }
    void SetProxyType(TclFtpProxyType AValue) { FProxyType = AValue; }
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

private:
    TclFtpProxyType FProxyType = ptNone;
    QString FUserName;
    QString FPassword;
    QString FServer;
    int FPort = 21;
};
