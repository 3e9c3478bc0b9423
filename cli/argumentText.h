#pragma once
// The program's arguments as text. Arguments are UTF-8: one whose bytes are not would be decoded with
// replacement characters and could name another folder than the one typed, so it is refused instead.

#include <QString>
#include <QStringList>

struct TArgumentText {
    QStringList arguments; // without the program's name
    QString error;         // empty when every argument is UTF-8; else names the first that is not
};

TArgumentText ReadArgumentText(int AArgc, char **AArgv);
