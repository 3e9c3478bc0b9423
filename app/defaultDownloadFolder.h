#pragma once
// The folder downloads go to at start.

#include <QString>

// AExecutableFolder where a file can be created in it; otherwise (the tool installed under /usr/bin, say)
// the user's music folder, created if missing, since every download into the other would fail. A music
// folder that cannot be made either leaves the executable's folder. Always ends with "/".
QString DefaultDownloadFolder(const QString &AExecutableFolder);
