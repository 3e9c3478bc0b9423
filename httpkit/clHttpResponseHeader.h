#pragma once
// Reads the header lines of an HTTP answer (status line first, then "Name: value" lines) and gives the
// values of the fields by name, without regard to case. Folded continuation lines belong to the field
// above them; a field given more than once yields its values joined by ", ". When the lines hold several
// answers (an interim or redirect answer before the final one), only the last answer counts.

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class TclHttpResponseHeader {
public:
    TclHttpResponseHeader() = default;
    explicit TclHttpResponseHeader(const QStringList &ALines) { Parse(ALines); }

    void Parse(const QStringList &ALines);
    void Clear();

    // "HTTP/1.1 200 OK", or empty when the lines hold none.
    QString StatusLine() const { return FStatusLine; }
    // The trimmed value, empty when the field is missing.
    QString FieldValue(const QString &AName) const;
    bool HasField(const QString &AName) const;

    QString ContentLength() const { return FieldValue(QStringLiteral("Content-Length")); }
    QString ContentType() const { return FieldValue(QStringLiteral("Content-Type")); }
    QString LastModified() const { return FieldValue(QStringLiteral("Last-Modified")); }
    QString Date() const { return FieldValue(QStringLiteral("Date")); }
    QString AcceptRanges() const { return FieldValue(QStringLiteral("Accept-Ranges")); }
    QString ContentDisposition() const { return FieldValue(QStringLiteral("Content-Disposition")); }
    QString ContentEncoding() const { return FieldValue(QStringLiteral("Content-Encoding")); }
    QString ContentRange() const { return FieldValue(QStringLiteral("Content-Range")); }

private:
    QString FStatusLine;
    std::vector<std::pair<QString, QString>> FFields; // name as sent, value
};
