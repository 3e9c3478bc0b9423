#include "transfer/clDownLoadThreader.h"

#include "transfer/clBlockReports.h"
#include "transfer/clStream.h"

#include "httpkit/clHttpResponseHeader.h"
#include "inet/clWinInet.h"

#include <QRegularExpression>

#include <cerrno>

namespace {

// An answer that cannot serve the part: the attempt fails and is run again.
[[noreturn]] void failInvalidAnswer(const QString &AText) {
    throw EclInternetError(AText, static_cast<qint32>(ERROR_HTTP_INVALID_SERVER_RESPONSE));
}

struct TContentRange {
    qint64 first = -1; // -1: the value has none
    qint64 size = -1;  // -1: unknown ("*") or missing
};

// The first byte and the resource size of a "Content-Range: bytes <first>-<last>/<size>" value.
TContentRange parseContentRange(const QString &AValue) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*bytes\\s+(\\d+)\\s*-(?:\\s*\\d+\\s*/\\s*(\\d+))?"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(AValue);
    const auto number = [&match](int AGroup) {
        bool isNumber = false;
        const qint64 value = match.captured(AGroup).toLongLong(&isNumber);
        return isNumber ? value : -1;
    };
    return {number(1), number(2)};
}

bool isEncoded(const TclHttpResponseHeader &AHeader) {
    const QString encoding = AHeader.ContentEncoding().trimmed();
    return !encoding.isEmpty() && encoding.compare(QStringLiteral("identity"), Qt::CaseInsensitive) != 0;
}

} // namespace

TclDownLoadThreader::TclDownLoadThreader(const QString &AURL, TclStream *ADataStream, bool AIsGetResourceInfo)
    : TclCustomThreader(AURL, ADataStream), FIsGetResourceInfo(AIsGetResourceInfo) {}

void TclDownLoadThreader::RemoveContentHeaders() {
    for (qsizetype i = FRequestHeader.size() - 1; i >= 0; --i)
        if (FRequestHeader.at(i).toLower().contains(QStringLiteral("content-")))
            FRequestHeader.removeAt(i);
}

QString TclDownLoadThreader::RangeValidatorOf(const QStringList &AResponseHeader) {
    const TclHttpResponseHeader header(AResponseHeader);
    const QString entityTag = header.FieldValue(QStringLiteral("ETag")).trimmed();
    if (!entityTag.isEmpty() && !entityTag.startsWith(QStringLiteral("W/")))
        return entityTag;
    return header.LastModified().trimmed();
}

QString TclDownLoadThreader::RangeHeader() const {
    if (!Bounded())
        return QString();
    return QStringLiteral("Range: bytes=%1-%2").arg(FResourcePos).arg(FResourcePos + FBytesToProceed);
}

void TclDownLoadThreader::AddRangeHeader(TclHttpOpenRequestAction *ARequest, bool AReplace) {
    if (!Bounded())
        return;
    // A reused request still carries the range and validator of the run that made it; this run asks for its
    // own (an empty value removes a line).
    const quint32 modifiers =
        AReplace ? HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD : HTTP_ADDREQ_FLAG_ADD_IF_NEW;
    const auto add = [ARequest, modifiers](const QString &ALine) {
        const QByteArray line = ALine.toUtf8();
        (void)HttpAddRequestHeaders(ARequest->hResource(), line.constData(), static_cast<qint32>(line.size()),
                                    modifiers);
    };
    add(RangeHeader());
    // A resource that changed since its version was recorded answers with all of its new version (a 200),
    // which a part above the first byte refuses: the new bytes never join the old ones in one file.
    if (AReplace || !FRangeValidator.isEmpty())
        add(QStringLiteral("If-Range: ") + FRangeValidator);
}

void TclDownLoadThreader::AwaitPrecursor() {
    if (!FPrecursor)
        return;
    // In steps: a stop of this threader must end the wait too.
    while (!FPrecursor->WaitFor(std::chrono::milliseconds(50)) && !Terminated()) {
    }
    FPrecursor.reset();
}

void TclDownLoadThreader::QueryHttpInfo(TclConnectAction *AConnect) {
    AwaitPrecursor();
    if (Terminated())
        return;
    const std::unique_ptr<TclHttpOpenRequestAction> request = OpenRequest(AConnect, QStringLiteral("GET"));
    AddRequestHeaders(request.get());
    // A first part that continues past byte 0 takes nothing from the answer: its body is one byte, where a
    // whole one would flow into the unread connection's buffers until it closed.
    const QByteArray range =
        ResourcePos() > 0 ? QByteArrayLiteral("Range: bytes=0-0") : QByteArrayLiteral("Range: bytes=0-");
    (void)HttpAddRequestHeaders(request->hResource(), range.constData(), static_cast<qint32>(range.size()),
                                HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD);
    try {
        SendWithAuthentication(request.get());
    } catch (const EclInternetError &error) {
        if (error.ErrorCode() != 416 || Terminated())
            throw;
        TclCustomThreader::QueryHttpInfo(AConnect);
        return;
    }
    if (Terminated())
        return;
    const TclHttpResponseHeader header(ResponseHeader());
    const bool ranged = AnswersRange(request.get());
    if (ranged && isEncoded(header)) {
        // Some servers send the range of the decoded resource encoded, under a Content-Range that does not
        // fit the bytes sent: an encoded body is asked for whole.
        TclCustomThreader::QueryHttpInfo(AConnect);
        return;
    }
    ParseResponseHeaders(request.get());
    if (!ranged || !JobResourceInfo() || JobResourceInfo()->Size() <= 0)
        return;
    // Content-Length tells the length of the range sent, which may be less than the resource.
    const TContentRange sent = parseContentRange(header.ContentRange());
    JobResourceInfo()->SetSize(qMax<qint64>(sent.size, 0));
}

void TclDownLoadThreader::TransferHttp(TclConnectAction *AConnect) {
    RemoveContentHeaders();
    GetResourceInfoStep(AConnect);
    if (FIsGetResourceInfo || FBytesToProceed == 0 || Terminated())
        return;
    const QString verb = QStringLiteral("GET");
    const QString requestKey =
        ReuseKey(AConnect->hResource(), {verb, FURLParser.AbsolutePath(), QString::number(RequestFlags())});
    TclHttpOpenRequestAction *request = Connection()->TakeActionByClass<TclHttpOpenRequestAction>(requestKey);
    const bool reused = request != nullptr;
    if (!reused)
        request = OpenRequest(AConnect, verb).release();
    try {
        if (!Terminated()) {
            AddRequestHeaders(request);
            AddRangeHeader(request, reused);
            SendWithAuthentication(request);
            if (!Terminated()) {
                CheckRangeResponse(request);
                CheckContentEncoding();
                if (DoNotGetResourceInfo()) {
                    ParseResponseHeaders(request);
                    RaiseGetResourceInfo();
                }
                ReadData(request, 0);
            }
        }
    } catch (...) {
        ReleaseAction(request, requestKey, true);
        throw;
    }
    ReleaseAction(request, requestKey);
}

void TclDownLoadThreader::CheckRangeResponse(TclHttpOpenRequestAction *ARequest) {
    bool known = false;
    const qint32 code = QueryStatusCode(ARequest, known);
    if (!known)
        return;
    // A part without bound asks for the whole resource and writes it from the first byte.
    const qint64 position = Bounded() ? FResourcePos : 0;
    // The parts were cut from the size the information request reported: an answer for a resource of
    // another size belongs to another version of it, and its bytes must not complete this one.
    const qint64 splitSize = !DoNotGetResourceInfo() && JobResourceInfo() ? JobResourceInfo()->Size() : 0;
    const TclHttpResponseHeader header(ResponseHeader());
    const auto failOtherSize = [splitSize](qint64 AAnswerSize) {
        if (AAnswerSize >= 0 && splitSize > 0 && AAnswerSize != splitSize)
            failInvalidAnswer(QStringLiteral("The server answered for a resource of %1 bytes where the "
                                             "information request reported %2 bytes")
                                  .arg(AAnswerSize)
                                  .arg(splitSize));
    };
    // Only two answers carry the part's data: the whole resource for a part that starts at its first byte,
    // and the asked range named in Content-Range. Any other status (another 2xx, a 3xx that named no
    // target) has a body that is not the resource at that position.
    if (code == 200 && position == 0) {
        bool isNumber = false;
        const qint64 length = header.ContentLength().trimmed().toLongLong(&isNumber);
        failOtherSize(isNumber ? length : -1);
        // Under If-Range a 200 is also what a changed resource gets: its bytes at the first part and the old
        // version's in the others would make one file of two versions, size alike.
        const QString answerValidator = RangeValidatorOf(ResponseHeader());
        if (Bounded() && !FRangeValidator.isEmpty() && answerValidator != FRangeValidator)
            failInvalidAnswer(QStringLiteral("The server sent the whole resource for the range request for "
                                             "position 0: the resource changed since %1 (it is now %2)")
                                  .arg(FRangeValidator, answerValidator.isEmpty()
                                                            ? QStringLiteral("without a version")
                                                            : answerValidator));
        return;
    }
    if (code == 200)
        failInvalidAnswer(
            QStringLiteral("The server sent the whole resource for the range request for position "
                           "%1: %2")
                .arg(position)
                .arg(FRangeValidator.isEmpty()
                         ? QStringLiteral("it ignored the range")
                         : QStringLiteral("the resource changed since %1, or the server "
                                          "ignored the range")
                               .arg(FRangeValidator)));
    if (code != 206 || !Bounded())
        failInvalidAnswer(QStringLiteral("The server answered the request for position %1 with the status "
                                         "%2 instead of the data")
                              .arg(position)
                              .arg(code));
    const TContentRange range = parseContentRange(header.ContentRange());
    if (range.first != FResourcePos)
        failInvalidAnswer(
            QStringLiteral("The server answered the range request for position %1 with data from "
                           "position %2")
                .arg(FResourcePos)
                .arg(range.first));
    failOtherSize(range.size);
}

void TclDownLoadThreader::CheckContentEncoding() {
    // Without an information request this answer is the information, and nothing came before to match.
    if (DoNotGetResourceInfo())
        return;
    const TclHttpResponseHeader header(ResponseHeader());
    const QString encoding = header.ContentEncoding().trimmed().toLower();
    const bool encoded = isEncoded(header);
    const bool expected = JobResourceInfo() && JobResourceInfo()->Compressed();
    if (encoded == expected && (!encoded || encoding.contains(QStringLiteral("gzip"))))
        return;
    failInvalidAnswer(QStringLiteral("The server sent the data %1 where the information request reported %2")
                          .arg(encoded ? QStringLiteral("with the content encoding \"%1\"").arg(encoding)
                                       : QStringLiteral("without a content encoding"),
                               expected ? QStringLiteral("a gzip-compressed body")
                                        : QStringLiteral("an uncompressed body")));
}

void TclDownLoadThreader::TransferFtp(TclConnectAction *AConnect) {
    GetResourceInfoStep(AConnect);
    if (FIsGetResourceInfo || FBytesToProceed == 0 || Terminated())
        return;
    const QString fileKey = FtpFileKey(AConnect);
    TclFtpOpenFileAction *file = Connection()->TakeActionByClass<TclFtpOpenFileAction>(fileKey);
    try {
        if (!file) {
            file = new TclFtpOpenFileAction(Connection(), AConnect->Internet(), AConnect->hResource(),
                                            FtpFileName(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY);
            file->FireAction(AdjustTimeOut(FTimeOut), false);
        }
        // The file is always read from its first byte; a bounded part that starts later skips to its start.
        if (!Terminated())
            ReadData(file, Bounded() ? FResourcePos : 0);
    } catch (...) {
        ReleaseAction(file, fileKey, true);
        throw;
    }
    ReleaseAction(file, fileKey);
}

void TclDownLoadThreader::ReadData(TclInternetResourceAction *AResource, qint64 ASkip) {
    if (!Bounded()) {
        // The whole resource comes again from its first byte: the writing and the progress start over.
        FResourcePos = 0;
        FTotalDownloaded = 0;
    }
    TclBlockReports::THandler reportBlock;
    if (OnDataItemProceed)
        reportBlock = [this](qint64 APosition, char *AData, qint32 ASize) {
            OnDataItemProceed(this, JobResourceInfo(), APosition, AData, ASize);
        };
    TclBlockReports reports(
        Synchronizer(), FBatchSize,
        [this](qint64 APosition, std::span<const TclWriteBlock> ABlocks) { StoreBlocks(APosition, ABlocks); },
        std::move(reportBlock));
    TclInternetReadFileAction read(Connection(), AResource->Internet(), AResource->hResource(), nullptr);
    qint64 skipLeft = ASkip;
    // Where the blocks read so far end. FResourcePos and FTotalDownloaded count only the stored blocks, so
    // that a retry goes on from the first byte not stored.
    qint64 readPosition = FResourcePos;
    qint64 readTotal = FTotalDownloaded;
    try {
        for (;;) {
            qint64 toRead = FBatchSize;
            if (skipLeft > 0)
                toRead = qMin(toRead, skipLeft);
            else if (Bounded())
                toRead = qMin(toRead, FBytesToProceed - readTotal);
            if (toRead <= 0)
                break; // the part is complete: no read of 0 bytes is asked for
            char *const buffer = reports.NextBuffer();
            read.SetlpBuffer(buffer);
            read.SetdwNumberOfBytesToRead(static_cast<quint32>(toRead));
            if (!read.FireWithoutWaiting()) {
                // The blocks read so far are stored and reach the base thread while this thread waits for the
                // network.
                reports.Send();
                read.FireAction(AdjustTimeOut(FTimeOut), false);
            }
            FDataProceedSize = static_cast<qint32>(read.lpdwNumberOfBytesRead());
            if (FDataProceedSize == 0)
                break;
            if (skipLeft > 0) {
                skipLeft -= FDataProceedSize;
            } else {
                readTotal += FDataProceedSize;
                readPosition += FDataProceedSize;
                reports.Report(readPosition, FDataProceedSize);
            }
            if (Terminated())
                break;
        }
    } catch (...) {
        // What was read before the failure is the resource's data: it is stored and reported first.
        reports.End();
        throw;
    }
    reports.End();
    if (Bounded() && FTotalDownloaded < FBytesToProceed && !Terminated())
        throw EclInternetError(QStringLiteral("The answer ended after %1 of the %2 bytes of the part")
                                   .arg(FTotalDownloaded)
                                   .arg(FBytesToProceed),
                               static_cast<qint32>(ERROR_INTERNET_CONNECTION_ABORTED));
}

void TclDownLoadThreader::StoreBlocks(qint64 APosition, std::span<const TclWriteBlock> ABlocks) {
    qint64 size = 0;
    for (const TclWriteBlock &block : ABlocks)
        size += block.FSize;
    if (FDataStream) {
        int errorCode = 0;
        qint64 written = 0;
        {
            // The parts of one download share the stream: a stream with state of its own is written under
            // their lock; a file takes every part's positioned writes at once.
            std::unique_lock<std::mutex> lock;
            if (DataAccessor() && !FDataStream->ConcurrentWritesAt())
                lock = std::unique_lock<std::mutex>(*DataAccessor());
            written = FDataStream->WriteBlocksAt(APosition, ABlocks, errorCode);
        }
        if (written < size) {
            if (errorCode == 0)
                errorCode = EIO;
            throw EclInternetError(QStringLiteral("Cannot write the downloaded data: %1")
                                       .arg(TclStream::SystemErrorText(errorCode)),
                                   errorCode);
        }
    }
    FTotalDownloaded += size;
    FResourcePos += size;
}
