/*
 * Supplies the translated wording for a failed download. FailureText hands the reason function and
 * the message patterns to DescribeFailure, which puts the final text together from the engine's
 * own text and code.
 */
#include "failureText.h"

#include "cliText.h"

#include "album/failureReason.h"

namespace {

QString reason(TFailureCause ACause) {
    // The switch has no default, so compilers that check enum switches can warn when a new cause
    // has no wording here.
    switch (ACause) {
    case TFailureCause::Missing:
        return Cli::tr("the server has no such file");
    case TFailureCause::Refused:
        return Cli::tr("the server refused access");
    case TFailureCause::ServerError:
        return Cli::tr("server error");
    case TFailureCause::RequestRefused:
        return Cli::tr("the server refused the request");
    case TFailureCause::CannotConnect:
        return Cli::tr("cannot connect to the server");
    case TFailureCause::ConnectionLost:
        return Cli::tr("the connection to the server broke off");
    case TFailureCause::ServerNotFound:
        return Cli::tr("server not found");
    case TFailureCause::TimedOut:
        return Cli::tr("timed out");
    case TFailureCause::BadCertificate:
        return Cli::tr("the server's certificate is not valid");
    case TFailureCause::NoSecureChannel:
        return Cli::tr("no secure connection (TLS) could be made");
    case TFailureCause::DiskFull:
        return Cli::tr("not enough disk space");
    case TFailureCause::NameTaken:
        return Cli::tr("a file of that name exists");
    // Leaves the switch for the general message below, which also serves a value outside the
    // enumeration. FailureText passes the same wording separately, so keep the two alike.
    case TFailureCause::Unknown:
        break;
    }
    return Cli::tr("download failed");
}

} // namespace

QString FailureText(const QString &AEngineText, qint32 ACode) {
    // Made at each failure: the words are those of the catalogue installed at start.
    const TFailureWords words{reason, Cli::tr("%1 (HTTP %2)"), Cli::tr("%1 (code %2)"),
                              Cli::tr("download failed")};
    return DescribeFailure(AEngineText, ACode, words);
}
