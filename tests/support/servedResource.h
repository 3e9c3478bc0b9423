#pragma once
// What the test servers that answer ranges on their own terms share: the Range header's form they accept and
// the validator they give a resource.

#include <QByteArray>
#include <QCryptographicHash>

#include <string>

// "bytes=<first>-[<last>]" as AFirst and ALast (-1: to the end); false for anything else.
bool parseByteRange(const std::string &AValue, qint64 &AFirst, qint64 &ALast);

// A strong entity tag, quoted, that changes with the content.
inline std::string entityTagOf(const QByteArray &AContent) {
    return '"' + QCryptographicHash::hash(AContent, QCryptographicHash::Sha1).toHex().left(16).toStdString() +
           '"';
}
