#pragma once
// Qt's own texts (dialog buttons, the folder chooser) in the window's language.

class QCoreApplication;

// Whether Qt's Simplified Chinese translations were found and installed.
bool InstallQtChineseTranslations(QCoreApplication &AApplication);
