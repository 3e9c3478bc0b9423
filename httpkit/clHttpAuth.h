#pragma once
// Builds the value of an Authorization or Proxy-Authorization request header for a server's challenge.
// Only the Basic scheme is offered.

#include "clUrlParser.h"

#include <QString>
#include <QStringList>

class TclHttpAuthorization {
public:
    // AChallenge holds the schemes the peer offers, one per line ("Basic" or "Basic realm=..."). Returns
    // true with AAuthorization = "Basic " + base64(user ":" password) when Basic is offered; false, with
    // AAuthorization empty, when no offered scheme is supported or the user name holds a colon (which
    // Basic cannot carry). AURL, AMethod and AContext serve schemes that sign the request.
    static bool Authorize(const TclUrlParser &AURL, const QString &AMethod, const QString &AUserName,
                          const QString &APassword, const QStringList &AChallenge, void *AContext,
                          QString &AAuthorization);
};
