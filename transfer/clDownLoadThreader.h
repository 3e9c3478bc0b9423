#pragma once
// The threader that fetches one part of a resource into the download's shared stream, or, as the
// information job, only asks the server about the resource.

#include "transfer/clCustomThreader.h"
#include "transfer/clStream.h"

#include <memory>
#include <span>

class TclDownLoadThreader : public TclCustomThreader {
public:
    TclDownLoadThreader(const QString &AURL, TclStream *ADataStream, bool AIsGetResourceInfo);

    // Drops every "content-" line of RequestHeader: neither the information nor the data request has a body.
    void RemoveContentHeaders();
    // "Range: bytes=<ResourcePos>-<ResourcePos + BytesToProceed>"; empty for a part without bound. The end is
    // one past the part: ReadData, not the range, holds the part to its length.
    QString RangeHeader() const;
    // The entity tag or date that tells the version of the resource the parts belong to, sent with every
    // range as If-Range; empty: none is sent.
    const QString &RangeValidator() const { return FRangeValidator; }
    void SetRangeValidator(const QString &AValue) { FRangeValidator = AValue; }
    // The validator an answer names for If-Range: its strong entity tag, else its modification date (a weak
    // tag never matches there). Empty when the answer tells neither.
    static QString RangeValidatorOf(const QStringList &AResponseHeader);
    // The information request of the same resource sent ahead, maybe still on its way: the information job
    // waits for its end before asking, so that it reads the answer the internet layer keeps.
    void SetPrecursor(std::unique_ptr<TclCustomThreader> AValue) { FPrecursor = std::move(AValue); }

protected:
    // Asks with "Range: bytes=0-": a server that serves ranges sends the whole resource as one, which tells
    // its size three times over (Content-Range's end and total, Content-Length) and whose unread body the
    // first part takes over in place of a request of its own (the internet layer keeps it for that). The
    // size is the total that Content-Range names. A server without ranges answers as to a plain request; one
    // that refuses the range (416, an empty resource) or answers it encoded is asked again without it. Where
    // the first part continues past byte 0 (ResourcePos), only the first byte is asked for.
    void QueryHttpInfo(TclConnectAction *AConnect) override;
    void TransferHttp(TclConnectAction *AConnect) override;
    void TransferFtp(TclConnectAction *AConnect) override;

private:
    // Returns when the precursor has ended, or once this threader is stopped (which stops the precursor).
    void AwaitPrecursor();
    // AReplace: the request is reused from an earlier run and carries that run's range.
    void AddRangeHeader(TclHttpOpenRequestAction *ARequest, bool AReplace);
    // Fails the attempt unless the answer is the part's data: a 206 for the asked range, or a 200 of the
    // version named in If-Range for a part that starts at the resource's first byte. Anything else would be
    // written as the part's bytes.
    void CheckRangeResponse(TclHttpOpenRequestAction *ARequest);
    // A body encoded otherwise than the information request reported has other bytes at every position:
    // written into the part, it would make the file wrong while every part reports success.
    void CheckContentEncoding();
    // Copies the body of AResource into the stream and reports every block. ASkip bytes at its start are read
    // and dropped: a source that always starts at the resource's first byte serves a part that starts later.
    void ReadData(TclInternetResourceAction *AResource, qint64 ASkip);
    // Writes blocks read one after the other at APosition, where the stored part ends, and counts them.
    void StoreBlocks(qint64 APosition, std::span<const TclWriteBlock> ABlocks);
    bool Bounded() const { return FBytesToProceed >= 0; }

    bool FIsGetResourceInfo;
    QString FRangeValidator;
    qint32 FDataProceedSize = 0;
    qint64 FTotalDownloaded = 0;
    std::unique_ptr<TclCustomThreader> FPrecursor;
};
