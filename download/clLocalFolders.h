#pragma once
// The folders of a download's local file. Below the folder the downloads were given, every folder is made
// by the downloader or is a real folder: a symbolic link there would carry the file out of that folder.

#include <QString>

// Creates the missing folders of AFolder. When AFolder lies inside ABaseFolder (which is made as a whole if
// it is missing), each name below ABaseFolder must be a folder, never a symbolic link or another kind of
// file; otherwise the missing folders of AFolder are made as they are named. Throws EclStreamError.
void CreateFolderPath(const QString &ABaseFolder, const QString &AFolder);
