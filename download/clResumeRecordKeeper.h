#pragma once
// Keeps the resume record of one download: claims the download's file, writes the record only after the
// data it claims is durable, and ends the claim when the download lets go of its file. A save once a second
// runs on a thread of its own, so that a slow disk never holds up the transfer or the window.

#include "download/clResumeRecord.h"

#include <memory>

class TclResumeRecordKeeper {
public:
    TclResumeRecordKeeper();
    // Ends the claim; the file and its record stay for a later run.
    ~TclResumeRecordKeeper();
    TclResumeRecordKeeper(const TclResumeRecordKeeper &) = delete;
    TclResumeRecordKeeper &operator=(const TclResumeRecordKeeper &) = delete;

    // A file the download has just made: claims it and writes its first record at once, so that a kill a
    // moment later leaves a file known to be this download's; the record is made durable in the background.
    bool Begin(const QString &ADataFile, const TclResumeRecord &ARecord);
    // A file left by an earlier download of AURL: claims it and reads its record (lsOwn), unless no record
    // shows it to be one (lsNone) or a live process holds it (lsHeldElsewhere).
    TclLeftoverState Adopt(const QString &ADataFile, const QString &AURL, TclResumeRecord &ARecord);
    // The claimed file; empty without a claim. Read on the keeper's own thread only.
    const QString &DataFile() const { return FDataFile; }

    // Syncs the file's data, then replaces the record; waits for a save in the background first.
    bool Save(const TclResumeRecord &ARecord);
    // The same on the record thread; a later save replaces one that has not begun.
    void SaveInBackground(const TclResumeRecord &ARecord);
    // The download no longer needs its record (finished, or its file removed): the record goes, the claim
    // ends.
    void Discard();
    // Ends the claim; the file and its record stay.
    void Release();

    struct TState;

private:
    std::shared_ptr<TState> FState;
    QString FDataFile;
};
