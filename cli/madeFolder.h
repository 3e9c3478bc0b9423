#pragma once
// The download folder of a run, made with the missing folders above it. The run remembers which folders it
// made itself, so that a run ending without a download (a bad album, a bad --tracks) takes away again those
// still empty, and never a folder that was there before or that someone else made meanwhile.

#include <QString>
#include <QStringList>

class TMadeFolder {
public:
    // Makes the absolute folder APath where missing. False, with the reason in Error(), when a folder cannot
    // be made or a file stands in the way.
    bool Make(const QString &APath);
    QString Error() const { return FError; }
    // Removes the folders made by Make that are empty, deepest first, up to the first that is not.
    void RemoveEmpty();

private:
    QStringList FMade; // outermost first
    QString FError;
};
