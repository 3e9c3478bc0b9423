#pragma once
// The end of a successful download: its temporary file takes its finished name. Nothing that lies at the
// finished name is replaced: when a file, folder or link appeared there meanwhile, the download takes the
// next free name of the collision rule ("base（n）ext"). Once renamed, the download's resume record goes.

#include <QString>

class TclDownLoadItem;

struct TFinishedFile {
    bool renamed = false;
    QString fileName;  // the finished file, when renamed
    QString shownName; // the shown name when the collision rule chose another name; else empty
    QString error;     // the system's text, when not renamed
};

TFinishedFile FinishDownloadFile(TclDownLoadItem *AItem);
