#pragma once
// One object per internet-library call: it keeps the call's arguments, and after a firing on its
// connection the call's result and error. An action can be fired any number of times.

#include "inet/clWinInet.h"

#include <QString>

#include <atomic>
#include <mutex>

class TclFiringWorker;
class TclInternetConnection;

class TclInternetAction {
public:
    // Registers with AOwner, if any. AInternet is the internet handle the call depends on: closing it cuts
    // the call short.
    TclInternetAction(TclInternetConnection *AOwner, HINTERNET AInternet);
    virtual ~TclInternetAction();
    TclInternetAction(const TclInternetAction &) = delete;
    TclInternetAction &operator=(const TclInternetAction &) = delete;

    // Runs the call on the owner's worker, waiting at most ATimeOut milliseconds (-1: no limit). True when
    // it succeeded; a failure throws EclInternetError, or gives false when AIsSilent. A time-out throws
    // EclTimeoutInternetError in both forms.
    virtual bool FireAction(qint32 ATimeOut, bool AIsSilent);
    // Makes the call only when it can finish at once, without the worker; true when it did (and succeeded).
    // False leaves everything to FireAction.
    bool FireWithoutWaiting();

    HINTERNET Internet() const;
    // The failure of the last firing: 0 and empty when it succeeded.
    qint32 ErrorCode() const { return FErrorCode; }
    QString ErrorText() const { return FErrorText; }

protected:
    // Another action is about to close AHandle.
    virtual void HandleClosed(HINTERNET AHandle);
    // Makes the call, on the worker thread. This base records the thread's last error as the failure:
    // derived calls run it when their call failed.
    virtual void Execute();
    // Makes the call on the firing thread when it can finish at once, without waiting for the network;
    // false leaves the call to Execute on the worker. The base never can.
    virtual bool ExecuteWithoutWaiting() { return false; }
    // The context the library hands back to the status callback for a new handle.
    quintptr Context() const { return reinterpret_cast<quintptr>(FOwner); }

    // The handle the call made; only resource actions make one. Kept here, so that the connection can
    // find the holder of a handle without a virtual call on actions other threads may be destroying.
    // Atomic: another thread's abort may forget it while the worker makes a new one.
    std::atomic<HINTERNET> FhResource{nullptr};

private:
    friend class TclInternetConnection;
    friend class TclFiringWorker;

    // The firing thread: closes the internet handle, so that the pending call fails promptly.
    void Abort();
    HINTERNET ResourceHandle() const { return FhResource.load(std::memory_order_relaxed); }

    TclInternetConnection *const FOwner;
    HINTERNET FInternet;
    // Guards FInternet against a concurrent abort.
    mutable std::mutex FAccessor;
    qint32 FErrorCode = 0;
    QString FErrorText;
    // The worker of the thread that fired the action last, which a later firing by that thread reuses
    // without a look-up. The firing thread's: a taken action passes to its taker through the connection.
    TclFiringWorker *FWorker = nullptr;
};

// An action whose call produces a handle; the action owns that handle.
class TclInternetResourceAction : public TclInternetAction {
public:
    using TclInternetAction::TclInternetAction;
    ~TclInternetResourceAction() override;

    void CloseResource();
    HINTERNET hResource() const { return FhResource.load(std::memory_order_relaxed); }

protected:
    void HandleClosed(HINTERNET AHandle) override;
    // Records the failure when the call gave no handle.
    void Execute() override;
    // The body of every derived Execute: AMakeHandle is the library call.
    template <class AMakeHandle> void ExecuteResourceCall(AMakeHandle AMakeHandleCall) {
        FhResource = nullptr;
        FhResource = AMakeHandleCall();
        TclInternetResourceAction::Execute();
    }
};

class TclInternetOpenAction : public TclInternetResourceAction {
public:
    // The proxy texts are stored trimmed; an empty one is passed as none.
    TclInternetOpenAction(TclInternetConnection *AOwner, const QString &lpszAgent, quint32 dwAccessType,
                          const QString &lpszProxy, const QString &lpszProxyBypass, quint32 dwFlags);

protected:
    void Execute() override;

private:
    QString FlpszAgent;
    quint32 FdwAccessType;
    QString FlpszProxy;
    QString FlpszProxyBypass;
    quint32 FdwFlags;
};

class TclConnectAction : public TclInternetResourceAction {
public:
    // An empty user name or password is passed as none.
    TclConnectAction(TclInternetConnection *AOwner, HINTERNET hInet, const QString &lpszServerName,
                     INTERNET_PORT nServerPort, const QString &lpszUsername, const QString &lpszPassword,
                     quint32 dwService, quint32 dwFlags);

protected:
    void Execute() override;

private:
    QString FlpszServerName;
    INTERNET_PORT FnServerPort;
    QString FlpszUsername;
    QString FlpszPassword;
    quint32 FdwService;
    quint32 FdwFlags;
};

class TclHttpOpenRequestAction : public TclInternetResourceAction {
public:
    // An empty verb, version or referrer is passed as none.
    TclHttpOpenRequestAction(TclInternetConnection *AOwner, HINTERNET hInet, HINTERNET hConnect,
                             const QString &lpszVerb, const QString &lpszObjectName,
                             const QString &lpszVersion, const QString &lpszReferrer,
                             const char **lplpszAcceptTypes, quint32 dwFlags);

protected:
    void Execute() override;

private:
    HINTERNET FhConnect;
    QString FlpszVerb;
    QString FlpszObjectName;
    QString FlpszVersion;
    QString FlpszReferrer;
    const char **FlplpszAcceptTypes;
    quint32 FdwFlags;
};

class TclHttpSendRequestAction : public TclInternetAction {
public:
    // Empty headers are passed as none.
    TclHttpSendRequestAction(TclInternetConnection *AOwner, HINTERNET hInet, HINTERNET hRequest,
                             const QString &lpszHeaders, const void *lpOptional, quint32 dwOptionalLength);

protected:
    void Execute() override;

private:
    HINTERNET FhRequest;
    QString FlpszHeaders;
    const void *FlpOptional;
    quint32 FdwOptionalLength;
};

class TclInternetReadFileAction : public TclInternetAction {
public:
    // lpBuffer must hold dwNumberOfBytesToRead bytes at every firing; it may change between firings.
    TclInternetReadFileAction(TclInternetConnection *AOwner, HINTERNET hInet, HINTERNET hFile,
                              void *lpBuffer);

    quint32 dwNumberOfBytesToRead() const { return FdwNumberOfBytesToRead; }
    void SetdwNumberOfBytesToRead(quint32 AValue) { FdwNumberOfBytesToRead = AValue; }
    void SetlpBuffer(void *AValue) { FlpBuffer = AValue; }
    // 0 after a successful firing: the end of the body.
    quint32 lpdwNumberOfBytesRead() const { return FlpdwNumberOfBytesRead; }

protected:
    void Execute() override;
    // Most blocks have arrived already, with an earlier one or in the socket: those are copied without a
    // hand-over.
    bool ExecuteWithoutWaiting() override;

private:
    HINTERNET FhFile;
    void *FlpBuffer;
    quint32 FdwNumberOfBytesToRead = 0;
    quint32 FlpdwNumberOfBytesRead = 0;
};

class TclFtpOpenFileAction : public TclInternetResourceAction {
public:
    TclFtpOpenFileAction(TclInternetConnection *AOwner, HINTERNET hInet, HINTERNET hConnect,
                         const QString &lpszFileName, quint32 dwAccess, quint32 dwFlags);

protected:
    void Execute() override;

private:
    HINTERNET FhConnect;
    QString FlpszFileName;
    quint32 FdwAccess;
    quint32 FdwFlags;
};

class TclFtpFindFirstFileAction : public TclInternetResourceAction {
public:
    TclFtpFindFirstFileAction(TclInternetConnection *AOwner, HINTERNET hInet, HINTERNET hConnect,
                              const QString &lpszSearchFile, quint32 dwFlags);

    const WIN32_FIND_DATAW &lpFindFileData() const { return FlpFindFileData; }

protected:
    void Execute() override;

private:
    HINTERNET FhConnect;
    WIN32_FIND_DATAW FlpFindFileData;
    QString FlpszSearchFile;
    quint32 FdwFlags;
};

// Records no failure: a failed query leaves the value the library returned.
class TclFtpGetFileSizeAction : public TclInternetAction {
public:
    TclFtpGetFileSizeAction(TclInternetConnection *AOwner, HINTERNET hInet, HINTERNET hFile);

    qint64 FileSize() const { return FFileSize; }

protected:
    void Execute() override;

private:
    HINTERNET FhFile;
    qint64 FFileSize = 0;
};
