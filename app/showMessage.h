#pragma once
// The plain message dialog: the text and an OK button, centred on the screen, modal.

#include <QString>

void ShowMessage(const QString &ACaption, const QString &AText);
