#pragma once
// Why a download failed, in the words of the window or of the command line: a reason of their own for the
// common causes (a missing or refused file, another HTTP status, a server that cannot be reached, found or
// understood over TLS, a time-out, a full disk, a name taken), else the engine's own text; the code once
// either way, and none where the failure has none (code 0: a local cause the text tells whole).

#include <QString>

#include <functional>

enum class TFailureCause : quint8 {
    Missing,
    Refused,
    ServerError,
    RequestRefused,
    CannotConnect,
    ConnectionLost,
    ServerNotFound,
    TimedOut,
    BadCertificate,
    NoSecureChannel,
    DiskFull,
    NameTaken,
    Unknown,
};

struct TFailureWords {
    // The words for each cause but Unknown.
    std::function<QString(TFailureCause)> reason;
    // "%1" a reason, "%2" an HTTP status.
    QString httpForm;
    // "%1" a reason or the engine's text, "%2" the code.
    QString codeForm;
    // A failure the engine gave no text for.
    QString failed;
};

QString DescribeFailure(const QString &AEngineText, qint32 ACode, const TFailureWords &AWords);
