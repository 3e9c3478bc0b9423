/*
 * Turns calls of the internet library into objects that a connection can run on another thread and
 * cut short. FireAction clears the last error and hands the action to its connection, whose worker
 * runs Execute unless the call could finish at once. A failed call leaves its code and text in the
 * action, where FireAction looks once the connection returns. Texts stay QString until Execute
 * turns them into UTF-8 for the length of one call. A handle that a call made sits in the atomic
 * FhResource, because an abort by another action may clear it at the same time.
 */
#include "inet/clInternetActions.h"

#include "inet/clDCUtils.h"
#include "inet/clInternetConnection.h"

#include <QByteArray>

#include <stdexcept>

namespace {

// The result points into AText's own buffer, so the callers keep the QByteArray in a named local
// until the library call has returned.
const char *noneIfEmpty(const QByteArray &AText) {
    return AText.isEmpty() ? nullptr : AText.constData();
}

} // namespace

TclInternetAction::TclInternetAction(TclInternetConnection *AOwner, HINTERNET AInternet)
    : FOwner(AOwner), FInternet(AInternet) {
    // Close of the connection deletes the actions still registered, so an action with an owner
    // must come from new, or be gone before that. The OnActionAdded handler runs inside this
    // constructor, when the derived part does not exist yet.
    if (FOwner)
        FOwner->AddAction(this);
}

TclInternetAction::~TclInternetAction() {
    if (FOwner)
        FOwner->RemoveAction(this);
}

bool TclInternetAction::FireAction(qint32 ATimeOut, bool AIsSilent) {
    FErrorCode = 0;
    FErrorText.clear();
    if (!FOwner)
        throw std::logic_error("Assertion failure");
    // On a time-out or a stop too, Fire comes back only after the worker has finished Execute, so
    // the error fields are no longer being written when they are read below.
    FOwner->Fire(this, ATimeOut);
    if (FErrorText.isEmpty())
        return true;
    if (!AIsSilent)
        throw EclInternetError(FErrorText, FErrorCode);
    return false;
}

// False says nothing about an error: the fields stay cleared, and without an owner the result is
// false where FireAction throws.
bool TclInternetAction::FireWithoutWaiting() {
    FErrorCode = 0;
    FErrorText.clear();
    return FOwner && FOwner->FireWithoutWaiting(this);
}

// Locked because Abort, on the firing thread, may clear the handle while the worker reads it for
// its call.
HINTERNET TclInternetAction::Internet() const {
    std::lock_guard lock(FAccessor);
    return FInternet;
}

void TclInternetAction::HandleClosed(HINTERNET) {}

void TclInternetAction::Execute() {
    FErrorCode = static_cast<qint32>(GetLastError());
    FErrorText = EclInternetError::GetLastErrorText(FErrorCode);
}

// Takes FAccessor first and the connection's list lock second, inside NotifyHandleClosed; code
// that holds the list lock must therefore not call Internet or Abort. A second abort finds no
// handle and does nothing.
void TclInternetAction::Abort() {
    std::lock_guard lock(FAccessor);
    if (!FInternet)
        return;
    // Before the closing, so that the action that made this handle forgets it and does not close
    // it again in CloseResource.
    if (FOwner)
        FOwner->NotifyHandleClosed(this, FInternet);
    InternetCloseHandle(FInternet);
    FInternet = nullptr;
}

// Runs before the base destructor unregisters the action, so the list lock is free while the
// handle is closed.
TclInternetResourceAction::~TclInternetResourceAction() {
    CloseResource();
}

void TclInternetResourceAction::CloseResource() {
    // Taking and clearing in one step means that a second call, or one after HandleClosed, finds
    // nothing to close.
    if (const HINTERNET resource = FhResource.exchange(nullptr))
        InternetCloseHandle(resource);
}

// Clears the field only while it still holds AHandle; a newer handle that the worker stored in the
// meantime stays.
void TclInternetResourceAction::HandleClosed(HINTERNET AHandle) {
    (void)FhResource.compare_exchange_strong(AHandle, nullptr);
}

// ExecuteResourceCall has stored the call's result by now; a null handle is what counts as
// failure, and only then is the last error read.
void TclInternetResourceAction::Execute() {
    if (!hResource())
        TclInternetAction::Execute();
}

// Passes no internet handle, since this call is the one that makes it. Abort then has nothing to
// close, and a time-out is reported only once the call ends by itself.
TclInternetOpenAction::TclInternetOpenAction(TclInternetConnection *AOwner, const QString &lpszAgent,
                                             quint32 dwAccessType, const QString &lpszProxy,
                                             const QString &lpszProxyBypass, quint32 dwFlags)
    : TclInternetResourceAction(AOwner, nullptr), FlpszAgent(lpszAgent), FdwAccessType(dwAccessType),
      FlpszProxy(lpszProxy.trimmed()), FlpszProxyBypass(lpszProxyBypass.trimmed()), FdwFlags(dwFlags) {}

void TclInternetOpenAction::Execute() {
    const QByteArray agent = FlpszAgent.toUtf8();
    const QByteArray proxy = FlpszProxy.toUtf8();
    const QByteArray bypass = FlpszProxyBypass.toUtf8();
    // The agent goes in even when empty, unlike the proxy texts. InternetOpen gets no context
    // here; Fire sets the status callback on the new handle afterwards.
    ExecuteResourceCall([&] {
        return InternetOpen(agent.constData(), FdwAccessType, noneIfEmpty(proxy), noneIfEmpty(bypass),
                            FdwFlags);
    });
}

TclConnectAction::TclConnectAction(TclInternetConnection *AOwner, HINTERNET hInet,
                                   const QString &lpszServerName, INTERNET_PORT nServerPort,
                                   const QString &lpszUsername, const QString &lpszPassword,
                                   quint32 dwService, quint32 dwFlags)
    : TclInternetResourceAction(AOwner, hInet), FlpszServerName(lpszServerName), FnServerPort(nServerPort),
      FlpszUsername(lpszUsername), FlpszPassword(lpszPassword), FdwService(dwService), FdwFlags(dwFlags) {}

void TclConnectAction::Execute() {
    const QByteArray serverName = FlpszServerName.toUtf8();
    const QByteArray userName = FlpszUsername.toUtf8();
    const QByteArray password = FlpszPassword.toUtf8();
    ExecuteResourceCall([&] {
        // Asks Internet() at each firing, so after an abort the call gets a null handle, not the
        // closed one.
        return InternetConnect(Internet(), serverName.constData(), FnServerPort, noneIfEmpty(userName),
                               noneIfEmpty(password), FdwService, FdwFlags, Context());
    });
}

// Only the pointer lplpszAcceptTypes is kept: the array must live until the last firing has ended.
TclHttpOpenRequestAction::TclHttpOpenRequestAction(TclInternetConnection *AOwner, HINTERNET hInet,
                                                   HINTERNET hConnect, const QString &lpszVerb,
                                                   const QString &lpszObjectName, const QString &lpszVersion,
                                                   const QString &lpszReferrer,
                                                   const char **lplpszAcceptTypes, quint32 dwFlags)
    : TclInternetResourceAction(AOwner, hInet), FhConnect(hConnect), FlpszVerb(lpszVerb),
      FlpszObjectName(lpszObjectName), FlpszVersion(lpszVersion), FlpszReferrer(lpszReferrer),
      FlplpszAcceptTypes(lplpszAcceptTypes), FdwFlags(dwFlags) {}

void TclHttpOpenRequestAction::Execute() {
    const QByteArray verb = FlpszVerb.toUtf8();
    const QByteArray objectName = FlpszObjectName.toUtf8();
    const QByteArray version = FlpszVersion.toUtf8();
    const QByteArray referrer = FlpszReferrer.toUtf8();
    ExecuteResourceCall([&] {
        return HttpOpenRequest(FhConnect, noneIfEmpty(verb), objectName.constData(), noneIfEmpty(version),
                               noneIfEmpty(referrer), FlplpszAcceptTypes, FdwFlags, Context());
    });
}

// The optional data is not copied either; it must stay in place until the firing returns.
TclHttpSendRequestAction::TclHttpSendRequestAction(TclInternetConnection *AOwner, HINTERNET hInet,
                                                   HINTERNET hRequest, const QString &lpszHeaders,
                                                   const void *lpOptional, quint32 dwOptionalLength)
    : TclInternetAction(AOwner, hInet), FhRequest(hRequest), FlpszHeaders(lpszHeaders),
      FlpOptional(lpOptional), FdwOptionalLength(dwOptionalLength) {}

void TclHttpSendRequestAction::Execute() {
    const QByteArray headers = FlpszHeaders.toUtf8();
    // The length counts UTF-8 bytes, not QString characters: "X: é" has 4 characters but passes 5.
    // Empty headers pass null and 0.
    if (!HttpSendRequest(FhRequest, noneIfEmpty(headers), static_cast<qint32>(headers.size()), FlpOptional,
                         FdwOptionalLength))
        TclInternetAction::Execute();
}

// The number of bytes to read starts at 0, so it must be set before the first firing.
TclInternetReadFileAction::TclInternetReadFileAction(TclInternetConnection *AOwner, HINTERNET hInet,
                                                     HINTERNET hFile, void *lpBuffer)
    : TclInternetAction(AOwner, hInet), FhFile(hFile), FlpBuffer(lpBuffer) {}

void TclInternetReadFileAction::Execute() {
    if (!InternetReadFile(FhFile, FlpBuffer, FdwNumberOfBytesToRead, &FlpdwNumberOfBytesRead))
        TclInternetAction::Execute();
}

// Counts into a local, so that a refusal leaves the result of the previous firing alone. Zero
// bytes is a refusal too: the end of the body and errors are left for Execute to settle on the
// worker. If 8192 bytes are wanted and the library gives 3000, the firing succeeds with 3000.
bool TclInternetReadFileAction::ExecuteWithoutWaiting() {
    quint32 read = 0;
    if (!InternetReadFileNoWait(FhFile, FlpBuffer, FdwNumberOfBytesToRead, &read) || read == 0)
        return false;
    FlpdwNumberOfBytesRead = read;
    return true;
}

TclFtpOpenFileAction::TclFtpOpenFileAction(TclInternetConnection *AOwner, HINTERNET hInet, HINTERNET hConnect,
                                           const QString &lpszFileName, quint32 dwAccess, quint32 dwFlags)
    : TclInternetResourceAction(AOwner, hInet), FhConnect(hConnect), FlpszFileName(lpszFileName),
      FdwAccess(dwAccess), FdwFlags(dwFlags) {}

void TclFtpOpenFileAction::Execute() {
    const QByteArray fileName = FlpszFileName.toUtf8();
    ExecuteResourceCall(
        [&] { return FtpOpenFile(FhConnect, fileName.constData(), FdwAccess, FdwFlags, Context()); });
}

TclFtpFindFirstFileAction::TclFtpFindFirstFileAction(TclInternetConnection *AOwner, HINTERNET hInet,
                                                     HINTERNET hConnect, const QString &lpszSearchFile,
                                                     quint32 dwFlags)
    : TclInternetResourceAction(AOwner, hInet), FhConnect(hConnect), FlpszSearchFile(lpszSearchFile),
      FdwFlags(dwFlags) {}

// The search text goes in as a QString, without the UTF-8 step of the other calls. The library
// fills FlpFindFileData inside the action, so each firing may overwrite the entry found before.
void TclFtpFindFirstFileAction::Execute() {
    ExecuteResourceCall(
        [&] { return FtpFindFirstFile(FhConnect, FlpszSearchFile, &FlpFindFileData, FdwFlags, Context()); });
}

TclFtpGetFileSizeAction::TclFtpGetFileSizeAction(TclInternetConnection *AOwner, HINTERNET hInet,
                                                 HINTERNET hFile)
    : TclInternetAction(AOwner, hInet), FhFile(hFile) {}

void TclFtpGetFileSizeAction::Execute() {
    quint32 high = 0;
    const quint32 low = FtpGetFileSize(FhFile, &high);
    // The high half is widened before the shift, since shifting 32 bits by 32 is undefined. High 1
    // and low 5 give 4294967301; the low half is unsigned, so high 0 and low 4294967295 stay
    // positive.
    FFileSize = static_cast<qint64>((static_cast<quint64>(high) << 32) | low);
}
