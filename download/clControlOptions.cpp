// The controllers' published options as one stored value: the "Data" value under a key of the user's
// settings, a map of option names to values serialized with QDataStream.

#include "download/clInternetControl.h"
#include "download/clMultiDownLoader.h"

#include <QDataStream>
#include <QIODevice>
#include <QSettings>
#include <QVariantMap>

namespace {

const QString dataValueName = QStringLiteral("Data");

// Reader and writer both come here, so they open the same store. A QSettings can be neither copied
// nor moved: the returned temporary is built directly in the caller's variable, and returning a
// named local would not compile.
QSettings userSettings() {
    return QSettings(QSettings::UserScope, QStringLiteral("Vortlane"), QStringLiteral("Vortlane"));
}

// The options both kinds of proxy share; StoreOptions adds the one that differs, AuthorizationType
// or ProxyType, to the returned map.
QVariantMap proxyOptions(const TclProxySettings &ASettings) {
    return {{QStringLiteral("UserName"), ASettings.UserName()},
            {QStringLiteral("Password"), ASettings.Password()},
            {QStringLiteral("Server"), ASettings.Server()},
            {QStringLiteral("Port"), ASettings.Port()}};
}

// The counterpart of proxyOptions. A text missing from the map loads as an empty string, while a
// missing port keeps the one already set.
void loadProxyOptions(const QVariantMap &AOptions, TclProxySettings &ASettings) {
    ASettings.SetUserName(AOptions.value(QStringLiteral("UserName")).toString());
    ASettings.SetPassword(AOptions.value(QStringLiteral("Password")).toString());
    ASettings.SetServer(AOptions.value(QStringLiteral("Server")).toString());
    ASettings.SetPort(AOptions.value(QStringLiteral("Port"), ASettings.Port()).toInt());
}

} // namespace

void TclCustomInternetControl::WriteRegistry(const QString &AKey) const {
    QVariantMap options;
    StoreOptions(options);
    QByteArray data;
    // The stream keeps its default format version here and in ReadRegistry; a version set on one
    // side only could make the other misread the bytes.
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream << options;
    QSettings settings = userSettings();
    settings.beginGroup(AKey);
    settings.setValue(dataValueName, data);
    settings.endGroup();
    // Writes the change out before returning instead of leaving it to a later moment.
    settings.sync();
}

void TclCustomInternetControl::ReadRegistry(const QString &AKey) {
    QSettings settings = userSettings();
    settings.beginGroup(AKey);
    const QByteArray data = settings.value(dataValueName).toByteArray();
    settings.endGroup();
    // Nothing is stored under this key, so every option keeps its current value.
    if (data.isEmpty())
        return;
    QVariantMap options;
    QDataStream stream(data);
    stream >> options;
    // A damaged value loads nothing; the setters' rules keep every option in its range.
    if (stream.status() == QDataStream::Ok)
        LoadOptions(options);
}

// The names are the stored format: one renamed here but not in LoadOptions is no longer found on
// reading, and values saved earlier are lost the same way.
void TclCustomInternetControl::StoreOptions(QVariantMap &AOptions) const {
    AOptions[QStringLiteral("TryCount")] = FTryCount;
    AOptions[QStringLiteral("BatchSize")] = FBatchSize;
    AOptions[QStringLiteral("TimeOut")] = FTimeOut;
    AOptions[QStringLiteral("ReconnectAfter")] = FReconnectAfter;
    AOptions[QStringLiteral("MinResourceSize")] = FMinResourceSize;
    AOptions[QStringLiteral("MaxResourceSize")] = FMaxResourceSize;
    QVariantMap httpProxy = proxyOptions(FHttpProxySettings);
    // Stored as a plain number, as is ProxyType below, so renumbering the enumerators would change
    // the meaning of values already saved.
    httpProxy[QStringLiteral("AuthorizationType")] = static_cast<int>(FHttpProxySettings.AuthorizationType());
    AOptions[QStringLiteral("HttpProxySettings")] = httpProxy;
    QVariantMap ftpProxy = proxyOptions(FFtpProxySettings);
    ftpProxy[QStringLiteral("ProxyType")] = static_cast<int>(FFtpProxySettings.ProxyType());
    AOptions[QStringLiteral("FtpProxySettings")] = ftpProxy;
    AOptions[QStringLiteral("ProxyBypass")] = FProxyBypass;
    AOptions[QStringLiteral("InternetAgent")] = FInternetAgent;
    AOptions[QStringLiteral("DefaultChar")] = FDefaultChar.unicode();
    AOptions[QStringLiteral("PassiveFTPMode")] = FPassiveFTPMode;
    AOptions[QStringLiteral("DoNotGetResourceInfo")] = FDoNotGetResourceInfo;
    AOptions[QStringLiteral("UseInternetErrorDialog")] = FUseInternetErrorDialog;
}

void TclCustomInternetControl::LoadOptions(const QVariantMap &AOptions) {
    // A missing name yields the current value, which the setter then simply receives again; a map
    // saved before an option existed therefore still loads. The result is 64 bits wide for the
    // resource sizes, and the smaller options are narrowed at the call.
    const auto number = [&AOptions](const char *AName, qint64 ACurrent) {
        return AOptions.value(QLatin1String(AName), ACurrent).toLongLong();
    };
    SetTryCount(static_cast<qint32>(number("TryCount", FTryCount)));
    SetBatchSize(static_cast<qint32>(number("BatchSize", FBatchSize)));
    SetTimeOut(static_cast<qint32>(number("TimeOut", FTimeOut)));
    SetReconnectAfter(static_cast<qint32>(number("ReconnectAfter", FReconnectAfter)));
    SetMinResourceSize(number("MinResourceSize", FMinResourceSize));
    SetMaxResourceSize(number("MaxResourceSize", FMaxResourceSize));
    const QVariantMap httpProxy = AOptions.value(QStringLiteral("HttpProxySettings")).toMap();
    loadProxyOptions(httpProxy, FHttpProxySettings);
    // Any number other than atBasic, or none at all, becomes a valid enumerator: atAutoDetect.
    FHttpProxySettings.SetAuthorizationType(
        httpProxy.value(QStringLiteral("AuthorizationType")).toInt() == atBasic ? atBasic : atAutoDetect);
    const QVariantMap ftpProxy = AOptions.value(QStringLiteral("FtpProxySettings")).toMap();
    loadProxyOptions(ftpProxy, FFtpProxySettings);
    const int proxyType = ftpProxy.value(QStringLiteral("ProxyType")).toInt();
    // The cast happens only for a number between ptNone and ptAccount; ptAccount + 1, for
    // instance, loads as ptNone. An enumerator added after ptAccount has to move this upper bound,
    // or it would be stored but never loaded.
    FFtpProxySettings.SetProxyType(
        proxyType >= ptNone && proxyType <= ptAccount ? static_cast<TclFtpProxyType>(proxyType) : ptNone);
    FProxyBypass = AOptions.value(QStringLiteral("ProxyBypass"), FProxyBypass).toStringList();
    FInternetAgent = AOptions.value(QStringLiteral("InternetAgent"), FInternetAgent).toString();
    // The character is stored as its UTF-16 code unit, so it comes back through the number helper.
    SetDefaultChar(QChar(static_cast<char16_t>(number("DefaultChar", FDefaultChar.unicode()))));
    FPassiveFTPMode = AOptions.value(QStringLiteral("PassiveFTPMode"), FPassiveFTPMode).toBool();
    FDoNotGetResourceInfo =
        AOptions.value(QStringLiteral("DoNotGetResourceInfo"), FDoNotGetResourceInfo).toBool();
    FUseInternetErrorDialog =
        AOptions.value(QStringLiteral("UseInternetErrorDialog"), FUseInternetErrorDialog).toBool();
}

// Each class lets its parent fill the map first and then adds its own names, so one map holds the
// options of the whole chain; a name used twice would overwrite the parent's value.
void TclMultiInternetControl::StoreOptions(QVariantMap &AOptions) const {
    TclCustomInternetControl::StoreOptions(AOptions);
    AOptions[QStringLiteral("MaxStartedItems")] = FMaxStartedItems;
}

void TclMultiInternetControl::LoadOptions(const QVariantMap &AOptions) {
    TclCustomInternetControl::LoadOptions(AOptions);
    // Goes through the setter, unlike the plain flags, which are assigned directly since either
    // value of a bool is valid.
    SetMaxStartedItems(AOptions.value(QStringLiteral("MaxStartedItems"), FMaxStartedItems).toInt());
}

void TclMultiDownLoader::StoreOptions(QVariantMap &AOptions) const {
    TclMultiInternetControl::StoreOptions(AOptions);
    AOptions[QStringLiteral("LocalFolder")] = FLocalFolder;
    AOptions[QStringLiteral("PreviewCharCount")] = FPreviewCharCount;
    AOptions[QStringLiteral("CorrectResourceTime")] = FCorrectResourceTime;
    // The whole set of grab options is stored as one number, one bit for each option.
    AOptions[QStringLiteral("GrabOptions")] = FGrabOptions;
}

void TclMultiDownLoader::LoadOptions(const QVariantMap &AOptions) {
    TclMultiInternetControl::LoadOptions(AOptions);
    SetLocalFolder(AOptions.value(QStringLiteral("LocalFolder"), FLocalFolder).toString());
    SetPreviewCharCount(AOptions.value(QStringLiteral("PreviewCharCount"), FPreviewCharCount).toInt());
    FCorrectResourceTime =
        AOptions.value(QStringLiteral("CorrectResourceTime"), FCorrectResourceTime).toBool();
    // Keeps the bits up to and including gaReplaceExisting and drops higher ones, which stand for
    // no option here: if that bit were 8, the mask would be (8 << 1) - 1 = 15. An option added
    // above gaReplaceExisting must take its place in this mask, or loading would clear it.
    FGrabOptions = AOptions.value(QStringLiteral("GrabOptions"), FGrabOptions).toUInt() &
                   ((GrabOptionBit(gaReplaceExisting) << 1) - 1);
}
