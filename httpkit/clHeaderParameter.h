#pragma once
// Parameters of header values such as Content-Disposition, and turning a name a server suggests into a
// file name that is safe to join to a folder.

#include <QString>

// The value of the parameter AName (case-insensitive) in a header value such as
// `attachment; filename="a b.mp3"`: quoted strings with backslash escapes, unquoted tokens, and the
// extended form `filename*=UTF-8''%E9%9F%B3.mp3`, which wins over the plain one when both are present
// and its character set is known. Empty when absent.
QString HeaderParameter(const QString &AHeaderValue, const QString &AName);

// AServerName reduced to a plain file name that stays inside any folder it is joined to: everything up to
// the last '/' or '\' (also their percent-encoded forms %2F and %5C, decoded first) is dropped, control
// characters removed, leading and trailing blanks and trailing dots trimmed (so "." and ".." and names of
// only dots or blanks give empty), and at most 255 bytes of UTF-8 kept, cut at a character boundary and
// keeping the extension when it fits. Empty when no usable name remains.
QString PlainFileName(const QString &AServerName);
