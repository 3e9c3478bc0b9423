#pragma once
// A download's claim on its file that other processes see: a lock on an open file description, which the
// kernel drops when the process ends, however it ends (a kill, a crash, a power cut). Also the two writes the
// resume record needs: data made durable before a record claims it, and a record replaced whole.

#include <QByteArray>
#include <QString>

enum TclClaimOutcome { coClaimed, coHeldElsewhere, coFailed };

class TclFileClaim {
public:
    TclFileClaim() = default;
    ~TclFileClaim() { Release(); }
    TclFileClaim(const TclFileClaim &) = delete;
    TclFileClaim &operator=(const TclFileClaim &) = delete;

    // Opens AFile (never through a link) and locks it; coHeldElsewhere when another open description, of
    // this or any other process, holds the lock.
    TclClaimOutcome Claim(const QString &AFile);
    bool IsHeld() const { return FHandle >= 0; }
    // Makes the file's data written so far durable; false with AError when the system refuses.
    bool SyncData(QString &AError) const;
    void Release();

private:
    int FHandle = -1;
};

// True when a live claim holds AFile; a missing file or a link is held by nobody.
bool IsFileClaimed(const QString &AFile);

enum TclReplaceSync {
    rsNone,         // a crash of the process leaves the old content or the new; a power cut may lose both
    rsSynced,       // a power cut too leaves the old content or the new
    rsSyncedNewName // as rsSynced, and the folder is synced too, so that a name that is new outlasts it
};

// Replaces APath by a file of AContent so that it never holds a mix of the two: the content goes to
// "<APath>.new" (never through a link) and takes the name when it is complete.
bool ReplaceFileWhole(const QString &APath, const QByteArray &AContent, TclReplaceSync ASync,
                      QString &AError);
// The temporary name ReplaceFileWhole writes to.
QString ReplaceTemporary(const QString &APath);
