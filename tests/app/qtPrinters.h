#pragma once
// Readable Qt texts in test failure messages.

#include <QString>

#include <ostream>

inline void PrintTo(const QString &AText, std::ostream *AOut) {
    *AOut << '"' << AText.toStdString() << '"';
}
