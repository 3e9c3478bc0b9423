// Downloads a list of URLs through the window, offscreen, the way a user does: one track row per URL in the
// track list (number, a title taken from the URL's file name, the URL), the download folder, the threads per
// task and the task limit chosen in their selectors, then "download all". Runs the event loop until the
// download manager is idle with no row left but failed ones. Prints one line of key=value pairs: the elapsed
// seconds, the row counts, the bytes of the finished files, and the peak anonymous memory (sampled while
// running) and peak resident memory of the process, in KiB. Exits 1 when a row is left.
//
//     bench_window <folder> <max tasks> <threads per task> <url>...
//
// The finished files are "<number> <title><extension>" in the folder. scripts/bench-window.sh runs it beside
// bench_download.

#include "album/albumQuery.h"
#include "app/downloadRowSymbols.h"
#include "album/fileNaming.h"
#include "app/vtln.h"

#include "inet/clDispatchingWait.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// Often enough to see the buffers of every running part, rarely enough to cost nothing.
constexpr int memorySampleMilliseconds = 100;

struct WindowSettings {
    QString folder;
    QString taskLimit; // a value of the task limit selector, as shown
    qint32 threadCount = 0;
    QStringList urls;
};

bool readWindowSettings(const QStringList &AArguments, WindowSettings &ASettings) {
    if (AArguments.size() < 5)
        return false;
    bool isNumber = false;
    ASettings.folder = AArguments.at(1);
    ASettings.taskLimit = AArguments.at(2);
    ASettings.threadCount = AArguments.at(3).toInt(&isNumber);
    ASettings.urls = AArguments.mid(4);
    return isNumber;
}

// The "Name:  value kB" lines of /proc/self/status by name, in KiB; empty when it cannot be read.
QHash<QByteArray, qint64> processMemoryKib() {
    QHash<QByteArray, qint64> values;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 3 && fields.at(0).endsWith(':') && fields.at(2) == "kB")
            values.insert(fields.at(0).chopped(1), fields.at(1).toLongLong());
    }
    return values;
}

// The track list as a finished listing leaves it.
void addTrackRows(TForm1 &AForm, const QStringList &AURLs) {
    QTableWidget *tracks = AForm.lv2;
    for (qsizetype i = 0; i < AURLs.size(); ++i) {
        const QString &url = AURLs.at(i);
        const int row = tracks->rowCount();
        tracks->insertRow(row);
        tracks->setItem(row, 0, new QTableWidgetItem(trackNumberText(row, static_cast<int>(AURLs.size()))));
        tracks->setItem(row, 1, new QTableWidgetItem(QFileInfo(QUrl(url).path()).completeBaseName()));
        tracks->setItem(row, 2, new QTableWidgetItem(url));
    }
}

// Chooses the folder and the two selectors as the user does; false (after saying why) for a value the
// window does not offer.
bool chooseSettings(TForm1 &AForm, const WindowSettings &ASettings) {
    AForm.DownloadFolder = QDir(ASettings.folder).absolutePath() + u'/';
    AForm.mledt2->setText(AForm.DownloadFolder);
    if (ASettings.threadCount < 1 || ASettings.threadCount > AForm.mlcbb2->count()) {
        std::fprintf(stderr, "threads per task: 1 to %d\n", AForm.mlcbb2->count());
        return false;
    }
    AForm.mlcbb2->setCurrentIndex(ASettings.threadCount - 1);
    AForm.mlcbb2Change();
    const int limitIndex = AForm.mlcbb1->findText(ASettings.taskLimit);
    if (limitIndex < 0) {
        QStringList offered;
        for (int i = 0; i < AForm.mlcbb1->count(); ++i)
            offered << AForm.mlcbb1->itemText(i);
        std::fprintf(stderr, "max tasks: one of %s\n", qPrintable(offered.join(u' ')));
        return false;
    }
    AForm.mlcbb1->setCurrentIndex(limitIndex);
    AForm.mlcbb1Change();
    return true;
}

bool onlyFailedRowsLeft(const TForm1 &AForm) {
    for (int row = 0; row < AForm.lv1->rowCount(); ++row)
        if (AForm.lv1->item(row, 0)->text() != symbolFailed)
            return false;
    return true;
}

// The bytes of the finished files, "<number> <title><extension>" in the folder.
qint64 finishedBytes(const TForm1 &AForm) {
    qint64 bytes = 0;
    for (int row = 0; row < AForm.lv2->rowCount(); ++row) {
        const QString name = AForm.lv2->item(row, 0)->text() + u' ' + AForm.lv2->item(row, 1)->text() +
                             PlayUrlExtension(AForm.lv2->item(row, 2)->text());
        bytes += QFileInfo(AForm.DownloadFolder + name).size();
    }
    return bytes;
}

int run(const WindowSettings &ASettings) {
    TForm1 form;
    form.show();
    form.clMdloader1.OnError = [](TclMultiInternetControl *, TclInternetItem *AItem, const QString &AError,
                                  qint32 AErrorCode) {
        std::fprintf(stderr, "error: %s: %s (%d)\n", qPrintable(AItem->URL()), qPrintable(AError),
                     AErrorCode);
    };
    addTrackRows(form, ASettings.urls);
    if (!chooseSettings(form, ASettings))
        return 2;

    qint64 anonPeakKib = 0;
    const auto sampleMemory = [&anonPeakKib] {
        anonPeakKib = std::max(anonPeakKib, processMemoryKib().value("RssAnon"));
    };
    QTimer memorySampler;
    QObject::connect(&memorySampler, &QTimer::timeout, sampleMemory);
    memorySampler.start(memorySampleMilliseconds);

    const auto started = std::chrono::steady_clock::now();
    form.N2Click();
    DispatchingWait([&form] { return !form.clMdloader1.IsBusy() && onlyFailedRowsLeft(form); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    sampleMemory();

    const int items = static_cast<int>(ASettings.urls.size());
    const int left = form.lv1->rowCount();
    for (int row = 0; row < left; ++row)
        std::fprintf(stderr, "failed: %s\n", qPrintable(form.lv1->item(row, 1)->text()));
    std::printf("seconds=%.3f items=%d succeeded=%d bytes=%lld anon_peak_kib=%lld hwm_kib=%lld\n", seconds,
                items, items - left, static_cast<long long>(finishedBytes(form)),
                static_cast<long long>(anonPeakKib),
                static_cast<long long>(processMemoryKib().value("VmHWM")));
    return left == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    WindowSettings settings;
    if (!readWindowSettings(QApplication::arguments(), settings)) {
        std::fprintf(stderr, "usage: %s <folder> <max tasks> <threads per task> <url>...\n", argv[0]);
        return 2;
    }
    // An exception ends the program through the runtime's handler, which prints it.
    return run(settings);
}
