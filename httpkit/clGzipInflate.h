#pragma once
// Unpacks a gzip file (RFC 1952) into another file, streaming through fixed buffers.

#include <QString>

#include <QtGlobal>

// What an inflated body may grow to: the larger of a floor and a multiple of its compressed size. Audio
// barely compresses and text about tenfold; a body that inflates beyond this is taken for a gzip bomb.
inline constexpr qint64 gzipInflatedSizeFloor = 64 * 1024 * 1024;
inline constexpr qint64 gzipInflationRatioLimit = 100;

// What InflateGzipFile does with a regular file already at its destination: fail, or replace it. A link, or
// anything else that is not a regular file, always fails the call and is left as it is.
enum class TclGzipTarget { NewFile, ReplaceFile };

// Inflates every member of the gzip file ASource, in order, into ADestination, which is created new (see
// TclGzipTarget). An empty source inflates to an empty file. Returns false with AError set when a file cannot
// be opened, read or written (the system's text), when the body is not gzip, is damaged, cut short or fails
// its trailer's CRC-32 or length check, or when it would inflate beyond the limit above; ADestination is then
// removed if this call made it, and ASource is never touched.
bool InflateGzipFile(const QString &ASource, const QString &ADestination, TclGzipTarget ATarget,
                     QString &AError);
