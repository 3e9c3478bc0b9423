#pragma once
// The folder chooser of the download folder.

#include <QString>

class QWidget;

// The folder the user picks, ending with "/"; empty when the user cancels. ACurrentFolder is where the
// dialog opens when it exists.
QString SelectFolder(const QString &ACurrentFolder, QWidget *AParent = nullptr);
