#pragma once
// The resume record beside a download's file: which resource the file holds, in which version, and which
// byte ranges of it are known to be on disk. A later run, of this process or another, continues the file
// from it. The record also proves that the file is a download's own: a file without one is a stranger's.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

struct TclRecordPart {
    qint64 position = 0;
    qint64 length = 0; // 0: the part has no bound
    qint64 done = 0;
};

struct TclResumeRecord {
    // The URL without its query and fragment: signed URLs change between listings of one resource.
    QString resource;
    qint64 size = 0;
    // What tells this version of the resource from another, and what range requests send as If-Range.
    QString version;
    QString validator;
    std::vector<TclRecordPart> parts;

    // The parts cover the whole of a known size without gap or overlap, and a validator can tell whether the
    // server still has this version: a later run may fetch only what is missing.
    bool CanContinue() const;
    QByteArray ToBytes() const;
    // False for anything but a whole record of this format whose parts fit its size.
    static bool FromBytes(const QByteArray &ABytes, TclResumeRecord &ARecord);
};

QString ResumeRecordFileName(const QString &ADataFile);
QString ResourceIdentity(const QString &AURL);

enum TclLeftoverState {
    lsNone,          // no file, or a file that no record shows to be a download of this resource
    lsOwn,           // a download of this resource that nobody works on
    lsHeldElsewhere, // a download of this resource that a live process works on
};

// What the file ADataFile is to a download of AURL.
TclLeftoverState InspectLeftover(const QString &ADataFile, const QString &AURL);
// The record beside ADataFile; false when there is none or it does not read as one.
bool ReadResumeRecord(const QString &ADataFile, TclResumeRecord &ARecord);
