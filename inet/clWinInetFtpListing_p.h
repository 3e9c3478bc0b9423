#pragma once
// The entries of an FTP find handle, from a machine listing (MLSD) or from the description of one file.

#include "clWinInet.h"

#include <string_view>
#include <vector>

namespace wininet {

// An entry; a size or a time of -1 is unknown and left 0. The time counts seconds since 1970, UTC.
WIN32_FIND_DATAW findData(const QString &AName, bool ADirectory, qint64 ASize, qint64 AUnixTime);

// The entries of an MLSD answer, in the server's order, without the folder itself and its parent. Lines
// that carry no name are skipped.
std::vector<WIN32_FIND_DATAW> parseMachineListing(std::string_view AListing);

} // namespace wininet
