#pragma once
// Unpacks a gzip file (RFC 1952) into another file, streaming through fixed buffers.

#include <QString>

// Inflates every member of the gzip file ASource, in order, into ADestination, which is created or
// truncated. A data error in the compressed body (a damaged or cut-off file) ends the copy silently and
// keeps what was inflated so far: the answer is still true. Returns false with AError set to the system's
// text when a file cannot be opened, read or written.
bool InflateGzipFile(const QString &ASource, const QString &ADestination, QString &AError);
