#pragma once
// Records what a threader reports, on the main thread where its events arrive, and runs it to its end.

#include "transfer/clCustomThreader.h"

#include <QByteArray>
#include <QString>

#include <vector>

struct RecordedError {
    QString text;
    qint32 code;
};

// The fields of a reported resource information, copied while the event runs.
struct RecordedInfo {
    qint64 size = 0;
    TDateTime date = 0;
    QString contentType;
    qint32 statusCode = 0;
    bool allowsRandomAccess = false;
    bool compressed = false;
    QString name;
};

class ThreaderRecorder {
public:
    explicit ThreaderRecorder(TclCustomThreader &AThreader) {
        AThreader.OnStatusChanged = [this](TclCustomThreader *, TclProcessStatus AStatus) {
            statuses.push_back(AStatus);
        };
        AThreader.OnError = [this](TclCustomThreader *, const QString &AError, qint32 ACode) {
            errors.push_back({AError, ACode});
        };
        AThreader.OnGetResourceInfo = [this](TclCustomThreader *, TclResourceInfo *AInfo) {
            ++resourceInfoEvents;
            if (!AInfo)
                return;
            infos.push_back({AInfo->Size(), AInfo->Date(), AInfo->ContentType(), AInfo->StatusCode(),
                             AInfo->AllowsRandomAccess(), AInfo->Compressed(), AInfo->Name()});
        };
        AThreader.OnUrlParsing = [this](TclCustomThreader *, TclUrlParser &) { ++urlParsings; };
        AThreader.OnDataItemProceed = [this](TclCustomThreader *, TclResourceInfo *, qint64 ABytesProceed,
                                             const char *AData, qint32 ASize) {
            positions.push_back(ABytesProceed);
            sizes.push_back(ASize);
            data.append(AData, ASize);
            if (AData[ASize] != '\0')
                ++batchesWithoutTerminator;
        };
        AThreader.OnTerminate = [this](TclCustomThreader *) { ++terminations; };
    }

    std::vector<TclProcessStatus> statuses;
    std::vector<RecordedError> errors;
    int resourceInfoEvents = 0;
    std::vector<RecordedInfo> infos;
    int urlParsings = 0;
    std::vector<qint64> positions;
    std::vector<qint32> sizes;
    QByteArray data;
    int batchesWithoutTerminator = 0;
    int terminations = 0;
};

// Starts the threader and waits on the main thread, serving its events, until it has ended.
inline void runToEnd(TclCustomThreader &AThreader) {
    AThreader.Perform();
    AThreader.Wait();
}

// Test content whose every position differs from its neighbours, so a misplaced byte shows.
inline QByteArray patternBytes(qsizetype ASize) {
    QByteArray bytes(ASize, '\0');
    for (qsizetype i = 0; i < ASize; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 251 + 1);
    return bytes;
}
