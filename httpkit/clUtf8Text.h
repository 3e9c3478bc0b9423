#pragma once
// Lengths of text as the file system and the wire see it: UTF-8 bytes.

#include <QString>

// The longest start of AText whose UTF-8 form takes at most AMaxBytes, never splitting a surrogate pair.
QString Utf8Prefix(const QString &AText, qsizetype AMaxBytes);
