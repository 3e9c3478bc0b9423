#pragma once
// The request a download item may refer to: extra header lines for its requests and a body text that the
// item appends to its URL as the query. It is a QObject so that its holders learn of its removal through
// the destroyed signal.

#include <QObject>
#include <QString>
#include <QStringList>

class TclHttpRequest : public QObject {
    Q_OBJECT

public:
    explicit TclHttpRequest(QObject *AParent = nullptr);

    const QStringList &HeaderLines() const { return FHeaderLines; }
    void SetHeaderLines(const QStringList &AValue) { FHeaderLines = AValue; }
    const QString &BodyText() const { return FBodyText; }
    void SetBodyText(const QString &AValue) { FBodyText = AValue; }

private:
    QStringList FHeaderLines;
    QString FBodyText;
};
