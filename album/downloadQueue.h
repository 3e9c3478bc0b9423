#pragma once
// The local names of queued downloads. A name is free when nothing lies at it on disk (file, folder or
// link, the compressed copy beside a temporary file included) and no other item of the controller has it,
// as its temporary or its finished form. An item's name is reserved from the moment it is queued, so two
// tracks whose titles clean to one name never share a file.

#include "album/fileNaming.h"

#include <QString>

class TclDownLoadItem;
class TclDownLoadList;

// Whether a file, folder or link (a dangling one too) lies at APath.
bool IsPathOnDisk(const QString &APath);
// Whether APath is taken on disk or by an item of AList other than AExcept.
bool IsDownloadNameTaken(const TclDownLoadList &AList, const TclDownLoadItem *AExcept, const QString &APath);

// Whether an item of AList other than AExcept has APath as its temporary or its finished name.
bool IsDownloadNameListed(const TclDownLoadList &AList, const TclDownLoadItem *AExcept, const QString &APath);

// What a new download of a track does with the unfinished file (with its resume record) that an earlier
// download of the same track left under one of the track's names: fetch only what is missing, or fetch it
// all again into the same file. Either way the track keeps that name, never a "（n）" beside its own file.
enum TLeftoverUse { luContinue, luStartOver };

struct TQueuedDownload {
    TclDownLoadItem *item = nullptr;
    QString shownName;          // what a list shows for the item
    bool continued = false;     // the item took over a leftover of its track
    bool heldElsewhere = false; // a leftover of the track is being downloaded by another live process
};

// Adds an item for the track to AList under a free name (the collision rule's "base（n）ext" when the
// track's own is taken), or under the name of the track's own leftover, which it then takes over. The item
// is not started.
TQueuedDownload QueueDownload(TclDownLoadList &AList, const QString &AFolder, const QString &APrefix,
                              const QString &ATitle, const QString &APlayUrl, TLeftoverUse AUse);

// At the start of a fresh run: moves AItem to a free name when its own was taken meanwhile, unless the file
// at its name is the item's own. The new shown name, or empty text when the item keeps its name.
QString MoveToFreeDownloadName(TclDownLoadItem *AItem);
