#pragma once
// The longest file name, in bytes of its UTF-8 form, that the file system of a folder accepts.

#include <QString>

int MaxFileNameBytes(const QString &AFolder);
