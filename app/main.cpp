/*
 * Reads the command line, then shows the main window and runs the event loop; bad arguments end
 * the program with status 2 before a window is made.
 */
#include "qtTranslations.h"
#include "vtln.h"
#include "windowArguments.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    const TWindowArguments arguments = ReadWindowArguments(application.arguments().mid(1));
    if (!arguments.error.isEmpty()) {
        std::fprintf(stderr, "vortlane: %s\n", qUtf8Printable(arguments.error));
        return 2;
    }
    // Comes before the form, so that Qt texts fetched while it is built are already translated.
    InstallQtChineseTranslations(application);
    TForm1 form;
    if (arguments.demo)
        form.ShowDemoMode();
    form.show();
    return application.exec();
}
