#include "qtTranslations.h"
#include "vtln.h"

#include <QApplication>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    InstallQtChineseTranslations(application);
    TForm1 form;
    form.show();
    return application.exec();
}
