#include "transfer/clDeleteThreader.h"

#include "inet/clWinInet.h"

namespace {

// The FTP delete as an action on the threader's connection: like every other call of a job it ends with
// the time-out, and Stop cuts it short. Made directly, a server that stops answering would hold the job,
// and an owner waiting for it, for ever.
class TclFtpDeleteAction : public TclInternetAction {
public:
    TclFtpDeleteAction(TclInternetConnection *AOwner, HINTERNET hInet, HINTERNET hConnect,
                       const QString &AName, bool AIsDirectory)
        : TclInternetAction(AOwner, hInet), FhConnect(hConnect), FName(AName.toUtf8()),
          FIsDirectory(AIsDirectory) {}

protected:
    void Execute() override {
        const bool done = FIsDirectory ? FtpRemoveDirectory(FhConnect, FName.constData())
                                       : FtpDeleteFile(FhConnect, FName.constData());
        if (!done)
            TclInternetAction::Execute();
    }

private:
    HINTERNET FhConnect;
    QByteArray FName;
    bool FIsDirectory;
};

} // namespace

TclDeleteThreader::TclDeleteThreader(const QString &AURL) : TclCustomThreader(AURL, nullptr) {}

void TclDeleteThreader::TransferHttp(TclConnectAction *AConnect) {
    const QString verb = QStringLiteral("DELETE");
    const QString requestKey =
        ReuseKey(AConnect->hResource(), {verb, FURLParser.AbsolutePath(), QString::number(RequestFlags())});
    TclHttpOpenRequestAction *request = Connection()->TakeActionByClass<TclHttpOpenRequestAction>(requestKey);
    try {
        if (!request)
            request = OpenRequest(AConnect, verb).release();
        if (!Terminated()) {
            AddRequestHeaders(request);
            // Any answer below 400 counts as deleted; its body is of no interest.
            SendWithAuthentication(request);
        }
    } catch (...) {
        ReleaseAction(request, requestKey, true);
        throw;
    }
    ReleaseAction(request, requestKey);
}

void TclDeleteThreader::TransferFtp(TclConnectAction *AConnect) {
    const bool isDirectory = FURLParser.Path().endsWith(QLatin1Char('/'));
    TclFtpDeleteAction deletion(Connection(), AConnect->Internet(), AConnect->hResource(), FtpFileName(),
                                isDirectory);
    deletion.FireAction(AdjustTimeOut(FTimeOut), false);
}
