#pragma once
// Keys as a user types them: each goes where the keyboard is, an open menu first, then an open message
// box, then the focused control of the active window.

#include "app/uMlSkinMessageBox.h"

#include <QApplication>
#include <QTest>

inline QWidget *keyboardTarget() {
    if (QWidget *popup = QApplication::activePopupWidget())
        return popup;
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal->focusWidget() ? modal->focusWidget() : modal;
    return QApplication::focusWidget();
}

inline void press(Qt::Key AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier) {
    QWidget *target = keyboardTarget();
    if (target)
        QTest::keyClick(target, AKey, AModifiers);
}

// Answers each skinned message box with the keys given, typed into it once it is open.
class KeyAnswerer : public QObject {
public:
    explicit KeyAnswerer(QList<Qt::Key> AKeys) : FKeys(std::move(AKeys)) { qApp->installEventFilter(this); }

    // The boxes shown, with the answer each gave.
    QList<std::pair<QString, TMlSkinMsgButton>> answered;

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override {
        auto *box = qobject_cast<TMlSkinMessageBox *>(AWatched);
        if (!box || AEvent->type() != QEvent::Show)
            return false;
        // Queued: runs inside the box's own event loop.
        QMetaObject::invokeMethod(
            box,
            [this, box] {
                for (const Qt::Key key : FKeys)
                    press(key);
                answered.append({box->Text(), box->Answer()});
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    QList<Qt::Key> FKeys;
};
