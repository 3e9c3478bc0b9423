#include "download/clDownLoadItem.h"

#include "download/clLocalFolders.h"
#include "download/clMultiDownLoader.h"
#include "transfer/clDownLoadThreader.h"
#include "transfer/clFileStream.h"
#include "transfer/clMemoryStream.h"

#include "httpkit/clDateTime.h"
#include "httpkit/clGzipInflate.h"
#include "httpkit/clHeaderParameter.h"
#include "httpkit/clHttpResponseHeader.h"
#include "httpkit/clUrlParser.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

// What tells one version of a resource from another: its entity tag, else its modification date.
QString resourceVersion(const QStringList &AResponseHeader) {
    const TclHttpResponseHeader header(AResponseHeader);
    const QString entityTag = header.FieldValue(QStringLiteral("ETag"));
    return entityTag.isEmpty() ? header.LastModified() : entityTag;
}

} // namespace

TclDownLoadItem::TclDownLoadItem(TclMultiDownLoader *ADownLoader) : TclInternetItem(ADownLoader) {
    SetThreadCount(5);
}

TclDownLoadItem::~TclDownLoadItem() {
    // The threads write into this item's stream under this item's lock: both must outlive them.
    EndRunBeforeDestruction();
}

TclMultiDownLoader *TclDownLoadItem::Control() const {
    return static_cast<TclMultiDownLoader *>(TclInternetItem::Control());
}

void TclDownLoadItem::Assign(const TclInternetItem &ASource) {
    if (const auto *source = dynamic_cast<const TclDownLoadItem *>(&ASource))
        FAllowCompression = source->FAllowCompression;
    TclInternetItem::Assign(ASource);
}

void TclDownLoadItem::SetURL(const QString &AValue) {
    TclInternetItem::SetURL(AValue);
    if (Control()->LocalFolder().isEmpty())
        return;
    TclUrlParser parser;
    if (!parser.Parse(AValue) || parser.AbsoluteUri().isEmpty()) {
        SetLocalFile(Control()->FolderFileName(QString()));
        return;
    }
    if (!parser.Query().isEmpty() || !parser.Fragment().isEmpty()) {
        SetLocalFile(QString());
        return;
    }
    // The last segment of a path is the server's text: it is reduced to a name that stays in the folder.
    const QString path = parser.Path();
    SetLocalFile(Control()->FolderFileName(PlainFileName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1))));
}

bool TclDownLoadItem::PrepareStart() {
    // A first part past byte 0 would not read the answer; a shared connection must not outlive its item's
    // run.
    if (FPreparedStart || IsBusy() || ResourceState().Count() > 0 || UsesSharedConnection() ||
        Control()->DoNotGetResourceInfo() || !URL().startsWith(QLatin1String("http"), Qt::CaseInsensitive))
        return false;
    FPreparedStart.reset(CreateThreader(nullptr, true));
    AssignThreaderOptions(FPreparedStart.get());
    FPreparedStart->SetFreeOnTerminate(false);
    // A server that fails it is asked again, with the run's own tries, when the run starts.
    FPreparedStart->SetTryCount(1);
    FPreparedStart->Perform();
    return true;
}

void TclDownLoadItem::StartProcess(bool AIsGetResourceInfo) {
    FIsDownloadMode = !AIsGetResourceInfo;
    FIsDownloadProceed = false;
    TclInternetItem::StartProcess(true);
}

TclCustomThreader *TclDownLoadItem::CreateThreader(TclStream *ADataStream, bool AIsGetResourceInfo) {
    QString url = URL();
    if (UseHttpRequest() && HttpRequest())
        url += QLatin1Char('?') + HttpRequest()->BodyText().trimmed();
    auto *threader = new TclDownLoadThreader(url, ADataStream, AIsGetResourceInfo);
    if (!AIsGetResourceInfo)
        threader->SetRangeValidator(FPartsValidator);
    else
        threader->SetPrecursor(std::move(FPreparedStart));
    return threader;
}

void TclDownLoadItem::AssignThreaderOptions(TclCustomThreader *AThreader) {
    TclInternetItem::AssignThreaderOptions(AThreader);
    AThreader->SetDataAccessor(&FDataAccessor);
    AThreader->SetAllowCompression(FAllowCompression);
}

void TclDownLoadItem::SetLastStatus(TclProcessStatus AStatus) {
    if (FIsDownloadMode && AStatus != psUnknown && AStatus != psProcess && AStatus != psTerminated)
        AStatus = psProcess;
    // A data phase is complete only with every byte of every part.
    if (!FIsDownloadMode && FIsDownloadProceed && AStatus == psSuccess) {
        AStatus = PartsOutcome();
        if (AStatus == psFailed)
            ResourceState().UpdateStatus(nullptr, psFailed);
    }
    TclInternetItem::SetLastStatus(AStatus);
}

TclProcessStatus TclDownLoadItem::PartsOutcome() const {
    bool partsToCome = false;
    for (int i = 0; i < ResourceState().Count(); ++i) {
        const TclResourceStateItem *part = ResourceState().Items(i);
        // The combined status passes over a part whose thread has not reported yet: on a busy machine a
        // small part may end before its sibling's thread has begun.
        if (part->Status() == psUnknown && IsBusy()) {
            partsToCome = true;
            continue;
        }
        if (part->Status() != psSuccess && part->Status() != psErrors)
            return psFailed;
        if (part->BytesToProceed() > 0 && part->BytesProceed() < part->BytesToProceed())
            return psFailed;
    }
    return partsToCome ? psProcess : psSuccess;
}

void TclDownLoadItem::ResourceInfoReceived(TclResourceInfo *AResourceInfo) {
    TclInternetItem::ResourceInfoReceived(AResourceInfo);
    if (!AResourceInfo || Control()->DoNotGetResourceInfo())
        return;
    if (AResourceInfo->Size() == 0 || !AResourceInfo->AllowsRandomAccess())
        ResetState();
    const QString name =
        PlainFileName(HeaderParameter(AResourceInfo->ContentDisposition(), QStringLiteral("filename")));
    if (LocalFile().isEmpty() && !name.isEmpty() && !Control()->LocalFolder().isEmpty())
        SetLocalFile(Control()->FolderFileName(name));
}

bool TclDownLoadItem::CanCommit() {
    const TclProcessStatus status = ResourceState().LastStatus();
    return status != psFailed && status != psTerminated && CanStartTransfer();
}

bool TclDownLoadItem::CanStartTransfer() {
    if (!TclInternetItem::CanStartTransfer())
        return false;
    const qint64 size = ResourceInfo() ? ResourceInfo()->Size() : 0;
    if (size <= 0)
        return true;
    const qint64 minimum = Control()->MinResourceSize();
    const qint64 maximum = Control()->MaxResourceSize();
    return !(minimum != 0 && size < minimum) && !(maximum != 0 && size > maximum);
}

void TclDownLoadItem::FinishProcess(TclCustomThreader *AThreader) {
    // The information arrived, but the run was stopped before its data phase began: it ends stopped.
    if (FIsDownloadMode && StopRequested()) {
        ResourceState().UpdateStatus(nullptr, psTerminated);
        SetLastStatus(ResourceState().LastStatus());
    }
    if (FIsDownloadMode && CanCommit()) {
        FIsDownloadMode = false;
        FIsDownloadProceed = true;
        try {
            StartDataPhase(AThreader->URLParser(), AThreader->ResponseHeader());
            return;
        } catch (const std::exception &error) {
            ReportError(QString::fromUtf8(error.what()), 0);
            ResourceState().UpdateStatus(nullptr, psFailed);
            SetLastStatus(ResourceState().LastStatus());
            // Parts already started end the run themselves.
            if (IsBusy())
                return;
        }
    } else if (FIsDownloadProceed) {
        // The last thread has ended: a part still without a report never ran, and the run did not succeed.
        SetLastStatus(ResourceState().LastStatus());
        // Every thread has written its last block: the record may claim all that the parts counted.
        if (LastStatus() != psSuccess)
            SaveResumeRecord(true);
        FIsDownloadProceed = false;
        MakePreview();
    }
    FIsDownloadMode = false;
    TclInternetItem::FinishProcess(AThreader);
}

void TclDownLoadItem::StartDataPhase(const TclUrlParser &AURLParser, const QStringList &AResponseHeader) {
    const qint64 size = ResourceInfo() ? ResourceInfo()->Size() : 0;
    const QString version = resourceVersion(AResponseHeader);
    // Parts split for another size or version of the resource would mix two versions in one file; so would
    // the parts of a resource that tells no version, since nothing shows that it is still the same.
    if (ResourceState().Count() > 0 &&
        (ResourceState().ResourceSize() != size || version.isEmpty() || FPartsVersion != version))
        ResetState();
    FPartsVersion = version;
    FPartsValidator = TclDownLoadThreader::RangeValidatorOf(AResponseHeader);
    if (TclStream *stream = OpenDataStream())
        stream->SetSize(size);
    const bool splitAnew = ResourceState().Count() == 0;
    const TclProcessStatus status = ResourceState().LastStatus();
    ResourceState().Init(GetEffectiveThreadCount(), size);
    ResourceState().UpdateStatus(nullptr, status);
    // Before the first new byte: a record that claims bytes of another version or split must never outlive
    // this start, not even a power cut.
    SaveResumeRecord(splitAnew);
    for (int i = 0; i < ResourceState().Count(); ++i) {
        TclCustomThreader *threader = AddThreader(ResourceState().Items(i), false);
        threader->SetResourceInfo(ResourceInfo());
        threader->SetURLParser(AURLParser);
        threader->Perform();
    }
}

qint32 TclDownLoadItem::GetEffectiveThreadCount() const {
    const TclResourceInfo *info = ResourceInfo();
    // Byte ranges of a compressed body are not stable from one answer to the next: one part.
    if (!info || info->Size() <= 0 || !info->AllowsRandomAccess() || info->Compressed() ||
        UsesSharedConnection())
        return 1;
    const qint64 parts = info->Size() / Control()->BatchSize();
    return static_cast<qint32>(std::clamp<qint64>(parts, 1, ThreadCount()));
}

bool TclDownLoadItem::IsCompressed() const {
    return !Control()->DoNotGetResourceInfo() && FAllowCompression && ResourceInfo() &&
           ResourceInfo()->Compressed();
}

bool TclDownLoadItem::CanResume() const {
    if (ResourceState().Count() == 0)
        return false;
    QFile file(LocalFile());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = ResourceInfo() ? ResourceInfo()->Size() : 0;
    return size <= 0 || file.size() == size;
}

TclStream *TclDownLoadItem::OpenDataStream() {
    if (TclStream *stream = DataStream())
        return stream;
    if (LocalFile().isEmpty()) {
        SetOwnStream(std::make_unique<TclMemoryStream>());
        return OwnStream();
    }
    const bool resume = CanResume();
    if (!resume)
        ResetState();
    CreateFolderPath(Control()->LocalFolder(), QFileInfo(LocalFile()).absolutePath());
    FCompressedFile = IsCompressed() ? CompressedFileName(LocalFile()) : LocalFile();
    // A new file never takes the place of one this item did not make, unless the controller was told so.
    const bool mayReplace = FCreatedFile == FCompressedFile || MayReplaceLocalFile();
    const TclFileOpenMode mode = resume ? fmOpenReadWrite : mayReplace ? fmCreate : fmCreateNew;
    // Positioned writes into the file sized at the start: random access within the size, as a mapping
    // would give, at a fraction of its cost per block.
    SetOwnStream(std::make_unique<TclFileStream>(FCompressedFile, mode));
    if (mode != fmOpenReadWrite)
        FCreatedFile = FCompressedFile;
    return OwnStream();
}

void TclDownLoadItem::CommitData() {
    TclInternetItem::CommitData();
    try {
        if (!CanCommit())
            return;
        if (IsCompressed() && QFile::exists(FCompressedFile))
            UnpackCompressedFile();
        if (Control()->CorrectResourceTime() && ResourceInfo() && QFile::exists(LocalFile()))
            CorrectFileTime();
    } catch (const std::exception &error) {
        ReportError(QString::fromUtf8(error.what()), 0);
    }
}

void TclDownLoadItem::UnpackCompressedFile() {
    QString error;
    // As for the received file: a file this item did not make is replaced only when the controller was told
    // so.
    const TclGzipTarget target = FCreatedFile == LocalFile() || MayReplaceLocalFile()
                                     ? TclGzipTarget::ReplaceFile
                                     : TclGzipTarget::NewFile;
    if (InflateGzipFile(FCompressedFile, LocalFile(), target, error)) {
        QFile::remove(FCompressedFile);
        FCreatedFile = LocalFile();
        return;
    }
    // The compressed file stays: it is the only whole copy of the data.
    ReportError(error, 0);
    ResourceState().UpdateStatus(nullptr, psFailed);
    SetLastStatus(ResourceState().LastStatus());
}

void TclDownLoadItem::CorrectFileTime() {
    const QDateTime date = QDateTimeFromDateTime(ResourceInfo()->Date());
    QFile file(LocalFile());
    // A file that cannot be opened keeps its times.
    if (!file.open(QIODevice::ReadWrite))
        return;
    for (const QFileDevice::FileTime time : {QFileDevice::FileAccessTime, QFileDevice::FileModificationTime})
        (void)file.setFileTime(date, time);
}

void TclDownLoadItem::MakePreview() {
    FPreview.clear();
    if (TclStream *stream = DataStream()) {
        const qint64 size = stream->Size();
        const qint64 wanted = Control()->PreviewCharCount();
        const qint64 count = wanted == 0 || wanted > size ? size : wanted;
        QByteArray bytes(static_cast<qsizetype>(count), '\0');
        const qint64 position = stream->Position();
        stream->SetPosition(0);
        bytes.resize(static_cast<qsizetype>(stream->Read(bytes.data(), count)));
        stream->SetPosition(position);
        if (bytes.endsWith('\0'))
            bytes.chop(1);
        QString text = QString::fromUtf8(bytes);
        const QChar replacement = Control()->DefaultChar();
        for (QChar &character : text)
            if (character.unicode() < 32 && character != QLatin1Char('\t') &&
                character != QLatin1Char('\n') && character != QLatin1Char('\r'))
                character = replacement;
        static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
        if (!text.isEmpty())
            FPreview = text.split(lineBreak);
    }
    DataTextProceed(FPreview);
}

void TclDownLoadItem::DataTextProceed(const QStringList &AText) {
    Control()->DoDataTextProceed(this, AText);
}

bool TclDownLoadItem::OwnsLocalFile() const {
    return !FCreatedFile.isEmpty() &&
           (FCreatedFile == LocalFile() || FCreatedFile == CompressedFileName(LocalFile()));
}

TclLeftoverState TclDownLoadItem::ContinueLeftover(bool AKeepParts) {
    if (IsBusy())
        return lsNone;
    TclResumeRecord record;
    const TclLeftoverState state = FResumeRecord.Adopt(LocalFile(), URL(), record);
    if (state != lsOwn)
        return state;
    FCreatedFile = LocalFile();
    ResetState();
    if (!AKeepParts || !record.CanContinue())
        return state;
    ResourceState().SetResourceSize(record.size);
    for (const TclRecordPart &saved : record.parts) {
        TclResourceStateItem *part = ResourceState().Add();
        part->SetResourcePos(saved.position);
        part->SetBytesToProceed(saved.length);
        part->SetBytesProceed(saved.done);
    }
    ResourceState().InitStatistic();
    FPartsVersion = record.version;
    FPartsValidator = record.validator;
    return state;
}

void TclDownLoadItem::DiscardResumeRecord() {
    FResumeRecord.Discard();
}

void TclDownLoadItem::RemoveOwnFiles() {
    if (IsBusy())
        return;
    // The stream of the last run is closed at its end; a file is never removed while still open here.
    SetOwnStream(nullptr);
    if (!OwnsLocalFile())
        return;
    (void)QFile::remove(FCreatedFile);
    FResumeRecord.Discard();
    FCreatedFile.clear();
}

TclResumeRecord TclDownLoadItem::CurrentResumeRecord() const {
    TclResumeRecord record;
    record.resource = ResourceIdentity(URL());
    record.size = ResourceState().ResourceSize();
    record.version = FPartsVersion;
    record.validator = FPartsValidator;
    for (int i = 0; i < ResourceState().Count(); ++i) {
        const TclResourceStateItem *part = ResourceState().Items(i);
        record.parts.push_back({part->ResourcePos(), part->BytesToProceed(), part->BytesProceed()});
    }
    return record;
}

void TclDownLoadItem::SaveResumeRecord(bool ANow) {
    // A compressed body's ranges are not stable from one answer to the next: nothing of it is continued.
    if (!Control()->KeepResumeRecords() || LocalFile().isEmpty() || FCompressedFile != LocalFile() ||
        FCreatedFile != LocalFile())
        return;
    FResumeRecordSaved = std::chrono::steady_clock::now();
    // A record that cannot be written costs only the continuation of this file by a later run; the download
    // itself goes on (and a full disk shows in its own writes).
    if (FResumeRecord.DataFile() != LocalFile())
        (void)FResumeRecord.Begin(LocalFile(), CurrentResumeRecord());
    else if (ANow)
        (void)FResumeRecord.Save(CurrentResumeRecord());
    else
        FResumeRecord.SaveInBackground(CurrentResumeRecord());
}

void TclDownLoadItem::DataProceeded() {
    // About once a second: each save syncs the file, which the record thread does away from the transfer.
    constexpr std::chrono::seconds saveInterval{1};
    if (FResumeRecord.DataFile().isEmpty())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - FResumeRecordSaved < saveInterval)
        return;
    FResumeRecordSaved = now;
    FResumeRecord.SaveInBackground(CurrentResumeRecord());
}
