#pragma once
// Answers the message dialogs a test provokes, so that no test hangs in a modal loop: records each plain or
// skinned message box when it is shown and presses its button from the dialog's own event loop.

#include "app/uMlSkinMessageBox.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>

struct ShownMessage {
    bool skinned = false;
    QString caption;
    QString text;
    TMlSkinMsgIcon icon = smiNone;
};

class ModalAnswerer : public QObject {
public:
    // The skinned boxes are answered with AAnswer when they offer it, else with their Escape answer.
    explicit ModalAnswerer(TMlSkinMsgButton AAnswer = smbOK) : FAnswer(AAnswer) {
        qApp->installEventFilter(this);
    }

    const QList<ShownMessage> &messages() const { return FMessages; }
    bool anyWithText(const QString &AText) const {
        return std::any_of(FMessages.begin(), FMessages.end(),
                           [&](const ShownMessage &AShown) { return AShown.text == AText; });
    }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override {
        if (AEvent->type() != QEvent::Show)
            return false;
        if (auto *skinned = qobject_cast<TMlSkinMessageBox *>(AWatched)) {
            FMessages.append({true, skinned->Caption(), skinned->Text(), skinned->Icon()});
            QPushButton *button = skinned->Button(FAnswer);
            // Queued: runs inside the box's exec() loop, which has started by then.
            QMetaObject::invokeMethod(
                skinned, [skinned, button] { button ? button->click() : skinned->reject(); },
                Qt::QueuedConnection);
        } else if (auto *plain = qobject_cast<QMessageBox *>(AWatched)) {
            FMessages.append({false, plain->windowTitle(), plain->text(), smiNone});
            QMetaObject::invokeMethod(
                plain, [plain] { plain->button(QMessageBox::Ok)->click(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    TMlSkinMsgButton FAnswer;
    QList<ShownMessage> FMessages;
};
