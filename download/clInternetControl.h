#pragma once
// The download controller's two generic layers: the transfer options every item hands to its threads, the
// busy count, a shared connection and the hooks the items call (TclCustomInternetControl); the item events,
// the bound on items running at once with its first-in-first-out waiting queue, and start and stop of one
// item or of all (TclMultiInternetControl), which also fails the waiting items of a server that refused
// every connection at once. Everything here runs on the main thread and takes no lock.

#include "download/clHostAnswers.h"
#include "download/clStartAhead.h"
#include "transfer/clProcessStatus.h"

#include "httpkit/clCertificate.h"
#include "httpkit/clProxySettings.h"
#include "httpkit/clUrlParser.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <deque>
#include <functional>

class QObject;
class TclInternetConnection;
class TclInternetItem;
class TclResourceInfo;
class TclResourceStateItem;
class TclCustomInternetControl;
class TclMultiInternetControl;

using TclControlNotifyEvent = std::function<void(TclCustomInternetControl *Sender)>;

class TclCustomInternetControl {
public:
    TclCustomInternetControl();
    virtual ~TclCustomInternetControl();
    TclCustomInternetControl(const TclCustomInternetControl &) = delete;
    TclCustomInternetControl &operator=(const TclCustomInternetControl &) = delete;

    // Setters ignore values outside their rule.
    qint32 TryCount() const { return FTryCount; }
    void SetTryCount(qint32 AValue);
    qint32 BatchSize() const { return FBatchSize; }
    void SetBatchSize(qint32 AValue);
    qint32 TimeOut() const { return FTimeOut; }
    void SetTimeOut(qint32 AValue);
    qint32 ReconnectAfter() const { return FReconnectAfter; }
    void SetReconnectAfter(qint32 AValue);
    // 0: no limit.
    qint64 MinResourceSize() const { return FMinResourceSize; }
    void SetMinResourceSize(qint64 AValue);
    qint64 MaxResourceSize() const { return FMaxResourceSize; }
    void SetMaxResourceSize(qint64 AValue);
    const TclHttpProxySettings &HttpProxySettings() const { return FHttpProxySettings; }
    void SetHttpProxySettings(const TclHttpProxySettings &AValue) { FHttpProxySettings.Assign(AValue); }
    const TclFtpProxySettings &FtpProxySettings() const { return FFtpProxySettings; }
    void SetFtpProxySettings(const TclFtpProxySettings &AValue) { FFtpProxySettings.Assign(AValue); }
    const QStringList &ProxyBypass() const { return FProxyBypass; }
    void SetProxyBypass(const QStringList &AValue) { FProxyBypass = AValue; }
    const QString &InternetAgent() const { return FInternetAgent; }
    void SetInternetAgent(const QString &AValue) { FInternetAgent = AValue; }
    // Replaces control characters in preview texts; codes below 32 are ignored.
    QChar DefaultChar() const { return FDefaultChar; }
    void SetDefaultChar(QChar AValue);
    bool PassiveFTPMode() const { return FPassiveFTPMode; }
    void SetPassiveFTPMode(bool AValue) { FPassiveFTPMode = AValue; }
    // One connection for the threads of every item; becomes none when the connection is freed.
    TclInternetConnection *Connection() const { return FConnection; }
    void SetConnection(TclInternetConnection *AValue);
    bool DoNotGetResourceInfo() const { return FDoNotGetResourceInfo; }
    void SetDoNotGetResourceInfo(bool AValue) { FDoNotGetResourceInfo = AValue; }
    bool UseInternetErrorDialog() const { return FUseInternetErrorDialog; }
    void SetUseInternetErrorDialog(bool AValue) { FUseInternetErrorDialog = AValue; }

    bool IsBusy() const { return FBusyCount > 0; }

    // The published options as one value under the key AKey of the user's settings (value "Data"); a
    // missing, empty or unreadable value leaves the options as they are.
    virtual void ReadRegistry(const QString &AKey);
    virtual void WriteRegistry(const QString &AKey) const;

    TclControlNotifyEvent OnIsBusyChanged;

    // Utilities over the internet layer, used by no part of the application (clInternetUtils.cpp). A failure
    // raises EclInternetError with the layer's last error; finding nothing is no failure. Cookies:
    // "name=value" lines of the cookies that a request of the URL carries; a missing cookie gives an empty
    // value. FlushIESession ends the session of the cookie store. The cache utilities find no entry, since
    // the layer keeps no cache: the list stays empty and GetIECacheFile answers false (true once it copied a
    // cached body, in blocks of 8192 bytes). GetFtpDirList lists the folder that the FTP URL names: the
    // entries' names, or one line per entry of
    // "<last write yyyy-MM-dd hh:mm:ss UTC, or empty>\t<size, or <DIR>>\t<name>"; user and password come
    // from the URL when both arguments are empty; passive mode, agent and FTP proxy are this controller's.
    static void SetCookie(const QString &AURL, const QString &AName, const QString &AValue);
    static QString GetCookie(const QString &AURL, const QString &AName);
    static void GetAllCookies(const QString &AURL, QStringList &AList);
    static void FlushIESession();
    static void EnumIECacheEntries(QStringList &AList);
    static void GetIECacheEntryHeader(const QString &AURL, QStringList &AList);
    static bool GetIECacheFile(const QString &AURL, class TclStream *AStream);
    void GetFtpDirList(const QString &AURL, const QString &AUser, const QString &APassword,
                       QStringList &AList, bool ADetails) const;

    // The hooks of the items (main thread).
    virtual void ItemStopped(TclInternetItem *AItem);
    virtual void ItemCreated(TclInternetItem *AItem);
    virtual void ItemDeleted(TclInternetItem *AItem);
    virtual bool CanProcessItem(TclInternetItem *AItem);
    virtual void ItemFinished(TclInternetItem *AItem);
    // Whether the run may start now; a refused run waits and is started by the controller later.
    virtual bool RequestStart(TclInternetItem *AItem, bool AIsGetResourceInfo, bool AIsAsynch);
    void BeginBusy();
    void EndBusy();

    virtual void DoIsBusyChanged();
    virtual void DoItemChanged(TclInternetItem *AItem);
    virtual void DoResourceStateChanged(TclInternetItem *AItem);
    virtual void DoGetCertificate(TclInternetItem *AItem, TclCertificate *&ACertificate,
                                  TclCertificateList *AExtraCerts, bool &Handled);
    virtual void DoUrlParsing(TclInternetItem *AItem, TclUrlParser &AURLComponents);
    virtual void DoGetResourceInfo(TclInternetItem *AItem, TclResourceInfo *AResourceInfo);
    virtual void DoStatusChanged(TclInternetItem *AItem, TclProcessStatus AStatus);
    virtual void DoDataItemProceed(TclInternetItem *AItem, TclResourceInfo *AResourceInfo,
                                   TclResourceStateItem *AStateItem, const char *ACurrentData,
                                   qint32 ACurrentDataSize);
    virtual void DoError(TclInternetItem *AItem, const QString &AError, qint32 AErrorCode);
    virtual void DoProcessCompleted(TclInternetItem *AItem);

protected:
    // The options written by WriteRegistry, as name and value.
    virtual void StoreOptions(QVariantMap &AOptions) const;
    virtual void LoadOptions(const QVariantMap &AOptions);

private:
    qint32 FTryCount = 5;
    qint32 FBatchSize = 8192;
    qint32 FTimeOut = 5000;
    qint32 FReconnectAfter = 5000;
    qint64 FMinResourceSize = 0;
    qint64 FMaxResourceSize = 0;
    TclHttpProxySettings FHttpProxySettings;
    TclFtpProxySettings FFtpProxySettings;
    QStringList FProxyBypass;
    QString FInternetAgent;
    QChar FDefaultChar{128};
    bool FPassiveFTPMode = false;
    TclInternetConnection *FConnection = nullptr;
    bool FDoNotGetResourceInfo = false;
    bool FUseInternetErrorDialog = false;
    qint32 FBusyCount = 0;
};

using TclItemEvent = std::function<void(TclMultiInternetControl *Sender, TclInternetItem *Item)>;
using TclItemStatusEvent =
    std::function<void(TclMultiInternetControl *Sender, TclInternetItem *Item, TclProcessStatus Status)>;
using TclItemResourceInfoEvent = std::function<void(TclMultiInternetControl *Sender, TclInternetItem *Item,
                                                    TclResourceInfo *ResourceInfo)>;
using TclItemDataProceedEvent =
    std::function<void(TclMultiInternetControl *Sender, TclInternetItem *Item, TclResourceInfo *ResourceInfo,
                       TclResourceStateItem *AStateItem, const char *CurrentData, qint32 CurrentDataSize)>;
using TclItemErrorEvent = std::function<void(TclMultiInternetControl *Sender, TclInternetItem *Item,
                                             const QString &Error, qint32 ErrorCode)>;
using TclItemUrlParsingEvent =
    std::function<void(TclMultiInternetControl *Sender, TclInternetItem *Item, TclUrlParser &AURLComponents)>;
using TclItemGetCertificateEvent =
    std::function<void(TclMultiInternetControl *Sender, TclInternetItem *Item, TclCertificate *&ACertificate,
                       TclCertificateList *AExtraCerts, bool &Handled)>;

// A waiting item and the kind of run it waits for.
struct TclInternetItemInfo {
    TclInternetItem *FItem;
    bool FIsGetResourceInfo;
};

class TclMultiInternetControl : public TclCustomInternetControl {
public:
    // 0: no bound; negative values are ignored.
    qint32 MaxStartedItems() const { return FMaxStartedItems; }
    void SetMaxStartedItems(qint32 AValue);

    // With an item: its Start; with none: Start of every item in list order, up to the first busy one.
    void Start(TclInternetItem *AItem = nullptr, bool AIsAsynch = true);
    // With an item: its Stop; with none: Stop of every item.
    void Stop(TclInternetItem *AItem = nullptr);
    TclResourceInfo *GetResourceInfo(TclInternetItem *AItem = nullptr, bool AIsAsynch = true);

    virtual int GetItemCount() const = 0;
    virtual TclInternetItem *GetInternetItem(int AIndex) const = 0;
    // Whether the item waits in the queue for a free slot.
    bool IsWaiting(const TclInternetItem *AItem) const;

    TclItemStatusEvent OnStatusChanged;
    TclItemResourceInfoEvent OnGetResourceInfo;
    TclItemDataProceedEvent OnDataItemProceed;
    TclItemErrorEvent OnError;
    TclItemUrlParsingEvent OnUrlParsing;
    TclItemEvent OnChanged;
    TclItemGetCertificateEvent OnGetCertificate;
    TclItemEvent OnProcessCompleted;
    TclItemEvent OnItemCreated;
    TclItemEvent OnItemDeleted;

    void ItemStopped(TclInternetItem *AItem) override;
    void ItemCreated(TclInternetItem *AItem) override;
    void ItemDeleted(TclInternetItem *AItem) override;
    void ItemFinished(TclInternetItem *AItem) override;
    bool RequestStart(TclInternetItem *AItem, bool AIsGetResourceInfo, bool AIsAsynch) override;

    void DoItemChanged(TclInternetItem *AItem) override;
    void DoGetCertificate(TclInternetItem *AItem, TclCertificate *&ACertificate,
                          TclCertificateList *AExtraCerts, bool &Handled) override;
    void DoUrlParsing(TclInternetItem *AItem, TclUrlParser &AURLComponents) override;
    void DoGetResourceInfo(TclInternetItem *AItem, TclResourceInfo *AResourceInfo) override;
    void DoStatusChanged(TclInternetItem *AItem, TclProcessStatus AStatus) override;
    void DoDataItemProceed(TclInternetItem *AItem, TclResourceInfo *AResourceInfo,
                           TclResourceStateItem *AStateItem, const char *ACurrentData,
                           qint32 ACurrentDataSize) override;
    void DoError(TclInternetItem *AItem, const QString &AError, qint32 AErrorCode) override;
    void DoProcessCompleted(TclInternetItem *AItem) override;

protected:
    virtual void StopItems(TclInternetItem *AItem);
    void StoreOptions(QVariantMap &AOptions) const override;
    void LoadOptions(const QVariantMap &AOptions) override;

private:
    // Removes the item's entry from the waiting queue, if it has one.
    void RemoveDelayed(TclInternetItem *AItem);
    // Fails, with the refusal's error, every waiting item of the server that refused.
    void FailWaitingItems(const TclHostRefusal &ARefusal);
    void StartNextWaiting();
    // An admitted run holds a slot from here until ItemFinished.
    void CountRunStarted(const TclInternetItem *AItem);
    // Once AItem is about a request's time from its end, the next waiting item that can sends its first
    // request ahead, so that its run starts without a round trip. Once per run of AItem.
    void PrepareNextWaiting(TclInternetItem *AItem);

    qint32 FMaxStartedItems = 5;
    qint32 FStartedItemCount = 0;
    std::deque<TclInternetItemInfo> FDelayedItems;
    TclStartAhead FStartAhead;
    TclHostAnswers FHostAnswers;
};
