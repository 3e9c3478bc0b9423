// Downloads a list of URLs into a folder through the download controller, headless: the items' events are
// handled on the main thread with the small constant work the window does for them (read the part's count
// and the item's speed, keep a byte count per item). Starts every item at once, runs the event loop until the
// controller is idle and checks that every item ended in success. Prints one line of key=value pairs:
// the elapsed seconds, the item counts, the bytes the events reported, and the peak anonymous memory
// (sampled while running) and peak resident memory of the process, in KiB. Exits 1 when an item failed.
//
//     bench_download <folder> <max started items> <threads per item> <batch size> <url>...
//
// scripts/bench-download.sh runs it beside aria2c.

#include "download/clMultiDownLoader.h"

#include "download/clResourceState.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <vector>

namespace {

// Often enough to see the buffers of every running part, rarely enough to cost nothing.
constexpr int memorySampleMilliseconds = 100;

// What the window keeps per item for its row.
struct ItemRow {
    qint64 bytesReceived = 0;
    qint64 partBytesProceed = 0;
    double speed = 0;
    TclProcessStatus status = psUnknown;
    int completions = 0;
};

struct Settings {
    QString folder;
    qint32 maxStartedItems = 0;
    qint32 threadCount = 0;
    qint32 batchSize = 0;
    QStringList urls;
};

bool toPositive(const QString &AText, qint32 &AValue) {
    bool ok = false;
    AValue = AText.toInt(&ok);
    return ok && AValue > 0;
}

bool readSettings(const QStringList &AArguments, Settings &ASettings) {
    if (AArguments.size() < 6)
        return false;
    ASettings.folder = AArguments.at(1);
    ASettings.urls = AArguments.mid(5);
    return toPositive(AArguments.at(2), ASettings.maxStartedItems) &&
           toPositive(AArguments.at(3), ASettings.threadCount) &&
           toPositive(AArguments.at(4), ASettings.batchSize);
}

// A "Name:   1234 kB" line of /proc/self/status, in KiB; 0 when missing.
qint64 statusKib(const char *AName) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(AName) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

const char *statusName(TclProcessStatus AStatus) {
    switch (AStatus) {
    case psUnknown:
        return "psUnknown";
    case psSuccess:
        return "psSuccess";
    case psFailed:
        return "psFailed";
    case psErrors:
        return "psErrors";
    case psProcess:
        return "psProcess";
    case psTerminated:
        return "psTerminated";
    }
    return "?";
}

ItemRow &rowOf(TclInternetItem *AItem) {
    return *static_cast<ItemRow *>(AItem->Data());
}

void handleEvents(TclMultiDownLoader &ALoader, QEventLoop &AIdle) {
    ALoader.OnDataItemProceed = [](TclMultiInternetControl *, TclInternetItem *AItem, TclResourceInfo *,
                                   TclResourceStateItem *AStateItem, const char *, qint32 ACurrentDataSize) {
        ItemRow &row = rowOf(AItem);
        row.bytesReceived += ACurrentDataSize;
        row.partBytesProceed = AStateItem->BytesProceed();
        row.speed = AItem->ResourceState().Speed();
    };
    ALoader.OnStatusChanged = [](TclMultiInternetControl *, TclInternetItem *AItem,
                                 TclProcessStatus AStatus) { rowOf(AItem).status = AStatus; };
    ALoader.OnProcessCompleted = [](TclMultiInternetControl *, TclInternetItem *AItem) {
        ++rowOf(AItem).completions;
        // As the tools do once the file has its final name.
        if (AItem->ResourceState().LastStatus() == psSuccess)
            static_cast<TclDownLoadItem *>(AItem)->DiscardResumeRecord();
    };
    ALoader.OnError = [](TclMultiInternetControl *, TclInternetItem *AItem, const QString &AError,
                         qint32 AErrorCode) {
        std::fprintf(stderr, "error: %s: %s (%d)\n", qPrintable(AItem->URL()), qPrintable(AError),
                     AErrorCode);
    };
    ALoader.OnIsBusyChanged = [&AIdle](TclCustomInternetControl *ASender) {
        if (!ASender->IsBusy())
            AIdle.quit();
    };
}

// Every item ended in success, once; reports each one that did not.
int countSucceeded(TclMultiDownLoader &ALoader) {
    int succeeded = 0;
    for (int i = 0; i < ALoader.DownLoadList().Count(); ++i) {
        TclDownLoadItem *item = ALoader.DownLoadList().Items(i);
        const ItemRow &row = rowOf(item);
        const TclProcessStatus status = item->ResourceState().LastStatus();
        if (status == psSuccess && row.completions == 1) {
            ++succeeded;
            continue;
        }
        std::fprintf(stderr, "failed: %s: ended %s (item %s), completed %d times, %lld bytes received\n",
                     qPrintable(item->URL()), statusName(status), statusName(item->LastStatus()),
                     row.completions, static_cast<long long>(row.bytesReceived));
    }
    return succeeded;
}

int run(const Settings &ASettings) {
    TclMultiDownLoader loader;
    loader.SetLocalFolder(ASettings.folder);
    loader.SetInternetAgent(QStringLiteral("bench_download"));
    loader.SetMaxStartedItems(ASettings.maxStartedItems);
    loader.SetBatchSize(ASettings.batchSize);
    // The resume records cost a sync of the file about once a second: measured as the tools run.
    loader.SetKeepResumeRecords(true);
    QEventLoop idle;
    handleEvents(loader, idle);

    std::vector<ItemRow> rows(static_cast<size_t>(ASettings.urls.size()));
    for (qsizetype i = 0; i < ASettings.urls.size(); ++i) {
        TclDownLoadItem *item = loader.DownLoadList().Add();
        item->SetURL(ASettings.urls.at(i));
        item->SetThreadCount(ASettings.threadCount);
        item->SetData(&rows[static_cast<size_t>(i)]);
    }

    qint64 anonPeakKib = 0;
    QTimer memorySampler;
    QObject::connect(&memorySampler, &QTimer::timeout,
                     [&anonPeakKib] { anonPeakKib = std::max(anonPeakKib, statusKib("RssAnon")); });
    memorySampler.start(memorySampleMilliseconds);

    const auto started = std::chrono::steady_clock::now();
    loader.Start();
    // An item that fails at once may leave the controller idle before the loop runs.
    if (loader.IsBusy())
        idle.exec();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    anonPeakKib = std::max(anonPeakKib, statusKib("RssAnon"));

    const int succeeded = countSucceeded(loader);
    qint64 bytes = 0;
    for (const ItemRow &row : rows)
        bytes += row.bytesReceived;
    std::printf("seconds=%.3f items=%d succeeded=%d bytes=%lld anon_peak_kib=%lld hwm_kib=%lld\n", seconds,
                static_cast<int>(rows.size()), succeeded, static_cast<long long>(bytes),
                static_cast<long long>(anonPeakKib), static_cast<long long>(statusKib("VmHWM")));
    return succeeded == static_cast<int>(rows.size()) ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    Settings settings;
    if (!readSettings(QCoreApplication::arguments(), settings)) {
        std::fprintf(stderr,
                     "usage: %s <folder> <max started items> <threads per item> <batch size> <url>...\n",
                     argv[0]);
        return 2;
    }
    try {
        return run(settings);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench_download: %s\n", error.what());
        return 1;
    }
}
