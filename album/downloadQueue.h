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

// Adds an item for the track to AList under a free name (the collision rule's "base（n）ext" when the
// track's own is taken). AShownName receives what a list shows for it. The item is not started.
TclDownLoadItem *QueueDownload(TclDownLoadList &AList, const QString &AFolder, const QString &APrefix,
                               const QString &ATitle, const QString &APlayUrl, QString &AShownName);

// At the start of a fresh run: moves AItem to a free name when its own was taken meanwhile. The new shown
// name, or empty text when the item keeps its name.
QString MoveToFreeDownloadName(TclDownLoadItem *AItem);
