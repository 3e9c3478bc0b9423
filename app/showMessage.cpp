#include "showMessage.h"

#include <QMessageBox>

void ShowMessage(const QString &ACaption, const QString &AText) {
    // No parent: the dialog is centred on the screen rather than on the window.
    QMessageBox box(QMessageBox::NoIcon, ACaption, AText, QMessageBox::Ok);
    box.exec();
}
