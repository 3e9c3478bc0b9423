/*
 * Turns a resume record into JSON and back, and judges from it what a file left on disk means to a
 * download. Reading passes through two levels of checks: FromBytes refuses a record that is
 * malformed or contradicts itself, while CanContinue asks the stricter question of whether the
 * missing ranges alone could complete the file. InspectLeftover combines the record, the resource
 * identity and the file's claim into one answer.
 */
#include "download/clResumeRecord.h"

#include "download/clFileClaim.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

const QString recordFormat = QStringLiteral("vortlane-resume-record/1");
// A record is a few hundred bytes; anything far larger is not one.
constexpr qint64 maxRecordBytes = 64 * 1024;

// A part of length 0 has no bound, so its done count is not compared with anything. The -1 that
// FromBytes puts in place of an unreadable number fails the first test.
bool validParts(const TclResumeRecord &ARecord) {
    for (const TclRecordPart &part : ARecord.parts) {
        if (part.position < 0 || part.length < 0 || part.done < 0)
            return false;
        if (part.length > 0 && (part.done > part.length || part.position + part.length > ARecord.size))
            return false;
    }
    return true;
}

} // namespace

bool TclResumeRecord::CanContinue() const {
    if (size <= 0 || validator.isEmpty() || version.isEmpty() || parts.empty())
        return false;
    // Sorted in a copy, because the parts may be stored in any order and the record must stay as
    // it is.
    std::vector<TclRecordPart> sorted = parts;
    std::sort(sorted.begin(), sorted.end(),
              [](const TclRecordPart &A, const TclRecordPart &B) { return A.position < B.position; });
    qint64 covered = 0;
    // Each part must start exactly where the previous ones end. For size 10, parts 0+4 and 4+6
    // cover 10 and pass; 0+4 and 5+5 fail, since 5 is not 4.
    for (const TclRecordPart &part : sorted) {
        if (part.position != covered || part.length <= 0)
            return false;
        covered += part.length;
    }
    return covered == size;
}

QByteArray TclResumeRecord::ToBytes() const {
    QJsonArray partList;
    // The order position, length, done is the format: FromBytes reads the three numbers by index.
    for (const TclRecordPart &part : parts)
        partList.append(QJsonArray{part.position, part.length, part.done});
    const QJsonObject object{{QStringLiteral("format"), recordFormat}, {QStringLiteral("resource"), resource},
                             {QStringLiteral("size"), size},           {QStringLiteral("version"), version},
                             {QStringLiteral("validator"), validator}, {QStringLiteral("parts"), partList}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

bool TclResumeRecord::FromBytes(const QByteArray &ABytes, TclResumeRecord &ARecord) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(ABytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("format")).toString() != recordFormat)
        return false;
    // Filled apart from ARecord, which therefore keeps its old content whenever a check fails.
    TclResumeRecord record;
    record.resource = object.value(QStringLiteral("resource")).toString();
    record.size = object.value(QStringLiteral("size")).toInteger(-1);
    record.version = object.value(QStringLiteral("version")).toString();
    record.validator = object.value(QStringLiteral("validator")).toString();
    // A missing parts entry reads as an empty array and is accepted here; CanContinue is what
    // turns such a record down.
    for (const QJsonValue &value : object.value(QStringLiteral("parts")).toArray()) {
        const QJsonArray fields = value.toArray();
        if (fields.size() != 3)
            return false;
        record.parts.push_back({fields[0].toInteger(-1), fields[1].toInteger(-1), fields[2].toInteger(-1)});
    }
    if (record.resource.isEmpty() || record.size < 0 || !validParts(record))
        return false;
    ARecord = std::move(record);
    return true;
}

QString ResumeRecordFileName(const QString &ADataFile) {
    return ADataFile + QStringLiteral(".resume");
}

QString ResourceIdentity(const QString &AURL) {
    qsizetype end = AURL.size();
    // The earlier of the two marks wins: in "file.zip?sig=1#top" they stand at 8 and 14, so the
    // first 8 characters remain. Without either mark the whole URL is kept.
    for (const QChar cut : {u'?', u'#'}) {
        const qsizetype at = AURL.indexOf(cut);
        if (at >= 0)
            end = std::min(end, at);
    }
    return AURL.left(end);
}

bool ReadResumeRecord(const QString &ADataFile, TclResumeRecord &ARecord) {
    QFile file(ResumeRecordFileName(ADataFile));
    // A link or anything but a plain file is not a record this program wrote.
    const QFileInfo info(file.fileName());
    // The link test is separate because isFile follows links. The size is checked before readAll,
    // so an oversized file is never loaded.
    if (info.isSymLink() || !info.isFile() || info.size() > maxRecordBytes || !file.open(QIODevice::ReadOnly))
        return false;
    return TclResumeRecord::FromBytes(file.readAll(), ARecord);
}

// This only looks and takes no claim, so the answer can be outdated as soon as it is returned; the
// keeper's Adopt reads the record again under its claim.
TclLeftoverState InspectLeftover(const QString &ADataFile, const QString &AURL) {
    const QFileInfo data(ADataFile);
    TclResumeRecord record;
    if (data.isSymLink() || !data.isFile() || !ReadResumeRecord(ADataFile, record) ||
        record.resource != ResourceIdentity(AURL))
        return lsNone;
    return IsFileClaimed(ADataFile) ? lsHeldElsewhere : lsOwn;
}
