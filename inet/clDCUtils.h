#pragma once
// What a server reported about one resource, and the error type of the transfer layer.

#include "httpkit/clDateTime.h"

#include <QString>

#include <optional>
#include <stdexcept>

class TclResourceInfo {
public:
    TclResourceInfo();
    virtual ~TclResourceInfo() = default;

    // Copies ASource, or clears this record (date 0.0) when ASource is null. The copy's flag is the
    // computed AllowsRandomAccess of the source, never a flag set beside a size of 0 or less.
    virtual void Assign(const TclResourceInfo *ASource);

    qint64 Size() const { return FSize; }
    QString Name() const { return FName; }
    TDateTime Date() const { return FDate; }
    QString ContentType() const { return FContentType; }
    qint32 StatusCode() const { return FStatusCode; }
    QString StatusText() const { return FStatusText; }
    bool AllowsRandomAccess() const { return FSize > 0 && FAllowsRandomAccess; }
    QString ContentDisposition() const { return FContentDisposition; }
    bool Compressed() const { return FCompressed; }
    // The URL that gave the answer, after the redirects the library followed; empty when not known.
    QString URL() const { return FURL; }

    void SetSize(qint64 AValue) { FSize = AValue; }
    void SetName(const QString &AValue) { FName = AValue; }
    void SetDate(TDateTime AValue) { FDate = AValue; }
    void SetContentType(const QString &AValue) { FContentType = AValue; }
    void SetStatus(qint32 AStatusCode, const QString &AStatusText);
    void SetAllowsRandomAccess(bool AValue) { FAllowsRandomAccess = AValue; }
    void SetContentDisposition(const QString &AValue) { FContentDisposition = AValue; }
    void SetCompressed(bool AValue) { FCompressed = AValue; }
    void SetURL(const QString &AValue) { FURL = AValue; }

private:
    qint64 FSize = 0;
    QString FName;
    TDateTime FDate;
    QString FContentType;
    qint32 FStatusCode = 0;
    bool FAllowsRandomAccess = false;
    QString FContentDisposition;
    bool FCompressed = false;
    QString FStatusText;
    QString FURL;
};

class EclInternetError : public std::runtime_error {
public:
    EclInternetError(const QString &AErrorText, qint32 AErrorCode);

    // The calling thread's last error and its text; call it on the thread whose call failed, before
    // anything else can overwrite that error.
    static EclInternetError CreateByLastError();
    // Never fails: at worst "Unknown error, code = <ACode>".
    static QString GetLastErrorText(qint32 ACode);

    qint32 ErrorCode() const { return FErrorCode; }

private:
    qint32 FErrorCode;
};

class EclTimeoutInternetError : public EclInternetError {
public:
    using EclInternetError::EclInternetError;
};

// The last steps of GetLastErrorText, given the raw message found for ACode and, for the extended-error
// code, the server's text (nullopt when the layer has none).
QString ComposeErrorText(qint32 ACode, const QString &ARawMessage, const std::optional<QString> &AServerText);
