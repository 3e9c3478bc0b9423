#pragma once
// Splits a URL into the parts the transfer code needs. The URL's own percent-encoding is kept; only
// characters that may not appear raw in a request (blanks, controls, non-ASCII text such as Chinese titles)
// are encoded, so the parts can be sent as they are. A URL that does not parse leaves AbsoluteUri empty.

#include <QString>

enum TclUrlType { utUnknown, utFTP, utGOPHER, utHTTP, utHTTPS, utFILE, utNEWS, utMAILTO };

class TclUrlParser {
public:
    // Returns false, with every part empty, when AUrl is not an absolute URL with a scheme (and, for
    // schemes with an authority, a host and a valid port).
    bool Parse(const QString &AUrl);
    void Assign(const TclUrlParser &ASource) { *this = ASource; }
    void Clear() { *this = TclUrlParser(); }

    // The URL built from the parts, credentials left out: they are given to the server separately, so the
    // text can be shown or stored without exposing a password.
    QString AbsoluteUri() const;
    // Path and query, as sent in a request line: "/" at least.
    QString AbsolutePath() const;
    // The path without the query ("/" at least for schemes with an authority).
    QString Path() const { return FPath; }
    QString Query() const { return FQuery; }
    QString Fragment() const { return FFragment; }
    QString Scheme() const { return FScheme; }
    QString Host() const { return FHost; }
    TclUrlType UrlType() const { return FUrlType; }

    // The URL's port, else the scheme's default (80, 443, 21, 70); 0 when neither is known.
    int Port() const { return FPort; }
    void SetPort(int AValue);
    // Decoded from the URL's user information.
    QString UserName() const { return FUserName; }
    void SetUserName(const QString &AValue) { FUserName = AValue; }
    QString Password() const { return FPassword; }
    void SetPassword(const QString &AValue) { FPassword = AValue; }

    static int DefaultPort(TclUrlType AUrlType);

private:
    bool FValid = false;
    bool FHasAuthority = false;
    TclUrlType FUrlType = utUnknown;
    QString FScheme;
    QString FHost;
    int FPort = 0;
    QString FUserName;
    QString FPassword;
    QString FPath;
    QString FQuery;
    QString FFragment;
};
