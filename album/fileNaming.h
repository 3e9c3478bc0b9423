#pragma once
// The rules that turn a track into a local file name: the cleaning of a title, the extensions of play URLs
// and file names, the fitting of a name into the file system's limit, and the free name for a taken one.
// Every name built here is a plain file name: it holds no separator and is never "." or "..", so the file
// lies directly inside the chosen folder.

#include <QString>

#include <functional>

// The temporary suffix of a file whose download is not complete.
inline const QString incompleteSuffix = QStringLiteral(".vdl");

// ATitle without \ / : * ? " < > | and without control characters; everything else stays in order.
QString CleanFileName(const QString &ATitle);
// The extension of the last path segment of a play URL (query cut off), dot included; may be empty.
QString PlayUrlExtension(const QString &AURL);
// The text from the name's last dot to its end, when no "/", "\" or ":" comes after that dot; else empty.
QString FileNameExtension(const QString &AName);
QString WithoutFileNameExtension(const QString &AName);

struct TDownloadFileName {
    QString shownName; // prefix and title: what the download list shows
    QString localFile; // folder, shown name, extension and the temporary suffix
};

// The names of a queued track. A title that cleans to nothing visible gets a stand-in; the shown name is
// shortened at a character boundary where the whole file name would exceed AMaxNameBytes in UTF-8.
TDownloadFileName DownloadFileName(const QString &AFolder, const QString &APrefix, const QString &ATitle,
                                   const QString &APlayUrl, int AMaxNameBytes);

// When ALocalFile (a temporary name) or its finished form is taken, the first free name of the form
// "base（n）ext" plus the temporary suffix, with the base shortened where the limit requires it; otherwise
// ALocalFile itself (shownName then empty).
TDownloadFileName FreeDownloadFileName(const QString &ALocalFile, int AMaxNameBytes,
                                       const std::function<bool(const QString &)> &AIsTaken);
