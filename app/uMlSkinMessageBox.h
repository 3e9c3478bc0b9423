#pragma once
// The skinned message box: caption, text, an icon and a set of buttons with Chinese texts; modal, on top,
// answers with the button pressed. The default button (Enter) is the first one unless another is named; with
// Yes and No, Escape answers No.

#include <QDialog>

class QLabel;
class QPushButton;

enum TMlSkinMsgIcon { smiNone, smiInformation, smiError, smiSuccess, smiQuestion };

// Buttons, combinable into a set (TMlSkinMsgButtons); an empty set means OK alone.
enum TMlSkinMsgButton {
    smbOK = 1,
    smbYes = 2,
    smbNo = 4,
    smbCancel = 8,
    smbAbort = 16,
    smbRetry = 32,
    smbIgnore = 64
};
using TMlSkinMsgButtons = int;

class TMlSkinMessageBox : public QDialog {
    Q_OBJECT
public:
    // ADefault names the button Enter presses; 0 (or a button not in the set) means the first one.
    TMlSkinMessageBox(const QString &ACaption, const QString &AText, TMlSkinMsgIcon AIcon,
                      TMlSkinMsgButtons AButtons, QWidget *AParent = nullptr, TMlSkinMsgButtons ADefault = 0);

    QString Caption() const { return windowTitle(); }
    QString Text() const;
    TMlSkinMsgIcon Icon() const { return FIcon; }
    // The button pressed, or the Escape answer; smbOK before any answer.
    TMlSkinMsgButton Answer() const { return FAnswer; }
    QPushButton *Button(TMlSkinMsgButton AButton) const;

    // Escape (and closing the box) gives the Escape answer: Cancel, else No, else OK, when present.
    void reject() override;

private:
    void answer(TMlSkinMsgButton AButton);

    TMlSkinMsgIcon FIcon;
    TMlSkinMsgButton FAnswer = smbOK;
    TMlSkinMsgButtons FButtons;
    QLabel *FText;
};

// Shows the box modally and returns the button pressed.
TMlSkinMsgButton MlSkinMessageBox(const QString &ACaption, const QString &AText, TMlSkinMsgIcon AIcon,
                                  TMlSkinMsgButtons AButtons, QWidget *AParent = nullptr,
                                  TMlSkinMsgButtons ADefault = 0);
