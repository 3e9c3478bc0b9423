/*
 * Turns URL paths into local file names, finds free names, builds links between saved pages and
 * loads and saves page text. FreeName combines two sources of taken names, those recorded by Take
 * and the files on disk; it does not record its result, so the caller must Take a name before
 * asking for the next.
 */
#include "download/clGrabFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QUrl>

namespace {

// Separators of every system, characters Windows refuses in names, and controls.
bool isUnsafeInName(QChar AChar) {
    return AChar.unicode() < 0x20 || AChar.unicode() == 0x7F || QStringLiteral("/\\:*?\"<>|").contains(AChar);
}

QString safeSegment(const QString &AEncodedSegment) {
    // Decoding comes before the replacement, so that an encoded separator is caught as well:
    // "b%2Fc" becomes "b_c", not two segments.
    QString segment = QString::fromUtf8(QByteArray::fromPercentEncoding(AEncodedSegment.toUtf8()));
    for (QChar &c : segment)
        if (isUnsafeInName(c))
            c = QLatin1Char('_');
    return segment;
}

// The BOM is kept as a character, so that a page that has one keeps it.
constexpr auto keepBom = QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;

} // namespace

QString GrabRelativePath(const QString &AUrlPath) {
    QStringList names;
    bool namesFolder = true;
    for (const QString &encoded : AUrlPath.split(QLatin1Char('/'))) {
        const QString name = safeSegment(encoded);
        // After the loop this tells about the last segment only. "/a/../b/" splits into "", "a",
        // "..", "b" and "", which gives "a/b/index.htm"; ".." is dropped and does not take "a"
        // back.
        namesFolder = name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..");
        if (!namesFolder)
            names.append(name);
    }
    if (namesFolder)
        names.append(QStringLiteral("index.htm"));
    return names.join(QLatin1Char('/'));
}

QString UniqueFileName(const QString &AFileName, const std::function<bool(const QString &)> &AIsTaken,
                       int *ANextNumber) {
    if (!AIsTaken(AFileName))
        return AFileName;
    const qsizetype nameStart = AFileName.lastIndexOf(QLatin1Char('/')) + 1;
    qsizetype dot = AFileName.lastIndexOf(QLatin1Char('.'));
    // A dot in a folder name is no extension: "dir.d/page" has its dot at 3 but its name starts at
    // 6, so the number goes to the end, "dir.d/page1".
    if (dot < nameStart)
        dot = AFileName.size();
    // The stored number is the one last found, not the one after it, so a name that was found but
    // never taken is offered again.
    for (int counter = ANextNumber ? qMax(*ANextNumber, 1) : 1;; ++counter) {
        const QString candidate = AFileName.left(dot) + QString::number(counter) + AFileName.mid(dot);
        if (!AIsTaken(candidate)) {
            if (ANextNumber)
                *ANextNumber = counter;
            return candidate;
        }
    }
}

void TclGrabFileNames::Clear() {
    FTaken.clear();
    FNextNumber.clear();
}

QString TclGrabFileNames::FreeName(const QString &AFileName, bool AReplaceExisting) {
    // The number is stored per requested name. A new entry starts at 0, which UniqueFileName
    // raises to 1.
    return UniqueFileName(
        AFileName,
        [this, AReplaceExisting](const QString &AName) {
            return FTaken.contains(AName) || (!AReplaceExisting && QFileInfo::exists(AName));
        },
        &FNextNumber[AFileName]);
}

QString BrowsableLink(const QString &APageFile, const QString &ATargetFile) {
    // Both absolute: QDir leaves a relative name as it is, which would not be relative to the page.
    const QString relative =
        QDir(QFileInfo(APageFile).absolutePath()).relativeFilePath(QFileInfo(ATargetFile).absoluteFilePath());
    QStringList segments = relative.split(QLatin1Char('/'));
    // Encoded segment by segment, so the slashes stay separators: from "/g/a/p.htm" to "/g/img/x
    // y.png" the link is "../img/x%20y.png".
    for (QString &segment : segments)
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return segments.join(QLatin1Char('/'));
}

bool TclGrabbedPage::Load(const QString &AFileName) {
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    QStringDecoder utf8(QStringConverter::Utf8, keepBom);
    QString text = utf8.decode(bytes);
    FIsUtf8 = !utf8.hasError();
    // Latin-1 gives every byte a character of its own, so Save can restore bytes that are not
    // valid UTF-8.
    if (!FIsUtf8)
        text = QString::fromLatin1(bytes);
    SetText(text);
    return true;
}

bool TclGrabbedPage::Save(const QString &AFileName) const {
    QStringEncoder encoder(FIsUtf8 ? QStringConverter::Utf8 : QStringConverter::Latin1, keepBom);
    const QByteArray bytes = encoder.encode(Text());
    // Written whole or not at all: a failed write leaves the page as it was downloaded.
    QSaveFile file(AFileName);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}
