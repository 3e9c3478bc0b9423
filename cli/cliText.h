#pragma once
// The program's messages: English in the source, translated by the catalogue installed at start.

#include <QCoreApplication>
#include <QString>

struct Cli {
    Q_DECLARE_TR_FUNCTIONS(Cli)
};

// Writes AText and a line break in UTF-8, unbuffered enough that lines of both streams keep their order.
void PrintLine(const QString &AText);
void PrintErrorLine(const QString &AText);
