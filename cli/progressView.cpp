/*
 * Keeps a block of progress lines at the bottom of the terminal and prints events above it.
 * FDrawnLines is the link between the methods: Draw records how many lines it wrote, and the next
 * Draw or Clear moves the cursor up by that many before erasing. An event therefore clears the
 * block first, and every drawn line has to fit one row of the terminal.
 */
#include "progressView.h"

#include "cliText.h"
#include "failureText.h"
#include "terminal.h"

#include "album/displayFormats.h"

#include <cstdio>

namespace {

// Columns a character takes on a terminal: two for the wide East Asian ranges, else one.
int columnsOf(QChar ACharacter) {
    // A character outside the basic plane arrives as two surrogates of one column each, so it
    // counts as 2 in all.
    const char16_t code = ACharacter.unicode();
    const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                      (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                      (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                      (code >= 0xFFE0 && code <= 0xFFE6);
    return wide ? 2 : 1;
}

// Cuts a text that is too wide and ends it with "…". In 6 columns, 春江花月夜 fits three characters
// (2+2+2); the fourth makes 8, so the third gives way to the mark and 春江… is left, 5 columns wide.
QString fittedToColumns(const QString &AText, int AColumns) {
    QString fitted;
    int used = 0;
    for (const QChar character : AText) {
        used += columnsOf(character);
        if (used > AColumns)
            return fitted.isEmpty() ? fitted : fitted.left(fitted.size() - 1) + u'…';
        fitted.append(character);
    }
    return fitted;
}

QString speedText(std::optional<double> ASpeed) {
    return ASpeed ? FormatSpeed(*ASpeed) : QStringLiteral("--.-- B/S");
}

void writeRaw(const QByteArray &ABytes) {
    std::fwrite(ABytes.constData(), 1, static_cast<size_t>(ABytes.size()), stdout);
    // Clear's sequence ends without a line break and could otherwise wait in the buffer.
    std::fflush(stdout);
}

} // namespace

void TProgressView::Skipped(const QString &ANumber, const QString &ATitle, const QString &AFile) {
    if (!FQuiet)
        PrintEvent(Cli::tr("skipped %1 %2: %3 exists").arg(ANumber, ATitle, AFile), false);
}

void TProgressView::Started(const QString &ANumber, const QString &ATitle) {
    // On a terminal the running line says it.
    if (!FQuiet && !FTerminal)
        PrintEvent(Cli::tr("started %1 %2").arg(ANumber, ATitle), false);
}

void TProgressView::Finished(const QString &ANumber, const QString &ATitle, const QString &AFile) {
    if (!FQuiet)
        PrintEvent(Cli::tr("finished %1 %2: %3").arg(ANumber, ATitle, AFile), false);
}

void TProgressView::Failed(const QString &ANumber, const QString &ATitle, const QString &AError,
                           qint32 ACode) {
    PrintEvent(Cli::tr("failed %1 %2: %3").arg(ANumber, ATitle, FailureText(AError, ACode)), true);
}

void TProgressView::PrintEvent(const QString &AText, bool AError) {
    // The progress lines come back with the next redraw, which also knows what changed since.
    Clear();
    AError ? PrintErrorLine(AText) : PrintLine(AText);
}

void TProgressView::Draw(const QList<TProgressLine> &ALines, const TProgressTotal &ATotal) {
    if (!FTerminal || FQuiet)
        return;
    // One column stays free, 79 of 80, so that a full line does not wrap: a wrapped line takes two
    // rows, and the cursor would later go up too few.
    const int width = qMax(20, OutputTerminalWidth() - 1);
    QString text;
    if (FDrawnLines > 0)
        text += QStringLiteral("\x1b[%1A").arg(FDrawnLines);
    // Erases from here to the end of the screen, so that a block shorter than the last leaves no
    // old lines below it.
    text += QStringLiteral("\r\x1b[J");
    for (const TProgressLine &line : ALines)
        text += ProgressLineText(line, width) + u'\n';
    text += fittedToColumns(Cli::tr("%1/%2 tracks  %3  %4  left %5")
                                .arg(ATotal.done)
                                .arg(ATotal.total)
                                .arg(FormatSize(ATotal.bytes), speedText(ATotal.speed),
                                     FormatDuration(ATotal.secondsLeft)),
                            width) +
            u'\n';
    // The total line counts too: three running downloads make 4.
    FDrawnLines = static_cast<int>(ALines.size()) + 1;
    writeRaw(text.toUtf8());
}

void TProgressView::Clear() {
    if (FDrawnLines == 0)
        return;
    writeRaw(QStringLiteral("\x1b[%1A\r\x1b[J").arg(FDrawnLines).toUtf8());
    FDrawnLines = 0;
}

QString TProgressView::ProgressLineText(const TProgressLine &ALine, int AWidth) const {
    const QString figures = QStringLiteral("  %1  %2  %3")
                                .arg(ALine.size > 0 ? FormatSize(ALine.size) : QStringLiteral("?"),
                                     ProgressText(ALine.bytes, ALine.size), speedText(ALine.speed));
    const QString number = ALine.number + u' ';
    // The title gets what the number and figures leave: at width 79, with 3 and 30 characters, 46
    // columns. It keeps at least 4 however long the figures are.
    const int titleColumns = qMax(4, AWidth - static_cast<int>(number.size() + figures.size()));
    return number + fittedToColumns(ALine.title, titleColumns) + figures;
}
