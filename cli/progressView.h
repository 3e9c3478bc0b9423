#pragma once
// What "get" shows while it runs. On a terminal: a line per running download and a total line, redrawn in
// place; events (finished, skipped, failed) print above them. Elsewhere: one plain line per download
// started, finished or failed. Quiet: failures only. Failures always go to standard error.

#include <QList>
#include <QString>

#include <optional>

// A speed or a time left of none: not known yet.
struct TProgressLine {
    QString number;
    QString title;
    qint64 size = 0; // 0 or less: not known yet
    qint64 bytes = 0;
    std::optional<double> speed;
};

struct TProgressTotal {
    int done = 0;
    int total = 0;
    qint64 bytes = 0;
    std::optional<double> speed;
    std::optional<double> secondsLeft;
};

class TProgressView {
public:
    TProgressView(bool ATerminal, bool AQuiet) : FTerminal(ATerminal), FQuiet(AQuiet) {}

    void Skipped(const QString &ANumber, const QString &ATitle, const QString &AFile);
    void Started(const QString &ANumber, const QString &ATitle);
    void Finished(const QString &ANumber, const QString &ATitle, const QString &AFile);
    void Failed(const QString &ANumber, const QString &ATitle, const QString &AError, qint32 ACode);
    // Terminal only: replaces the lines drawn last.
    void Draw(const QList<TProgressLine> &ALines, const TProgressTotal &ATotal);
    // Terminal only: removes the drawn lines, so that what follows starts on a clean line.
    void Clear();

private:
    void PrintEvent(const QString &AText, bool AError);
    QString ProgressLineText(const TProgressLine &ALine, int AWidth) const;

    const bool FTerminal;
    const bool FQuiet;
    int FDrawnLines = 0;
};
