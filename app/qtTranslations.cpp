/*
 * Loads the qt_zh_CN catalogue from Qt's own translations folder.
 */
#include "qtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool InstallQtChineseTranslations(QCoreApplication &AApplication) {
    // The application is the parent because installTranslator takes no ownership and the
    // translator must outlive this call.
    auto *translator = new QTranslator(&AApplication);
    if (!translator->load(QStringLiteral("qt_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return AApplication.installTranslator(translator);
}
