/*
 * Builds a modal box from a table of button kinds and reports which button was chosen. The
 * constructor makes a push button for each table row whose flag is in the set and connects it to
 * answer, which stores the choice and ends the dialog; reject goes the same way with the Escape
 * answer. MlSkinMessageBox wraps building, running and reading the answer in one blocking call.
 */
#include "uMlSkinMessageBox.h"

#include "MlSkinStyle.h"
#include "MlSkinTitleBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The object name is also the key by which Button finds the widget, so it must be unique within
// the box. A flag without a row in the table below gets no button.
struct ButtonKind {
    TMlSkinMsgButton button;
    const char *text;
    const char *objectName;
};

// In the order the buttons appear.
const ButtonKind buttonKinds[] = {{smbYes, "是", "yesButton"},        {smbNo, "否", "noButton"},
                                  {smbOK, "确定", "okButton"},        {smbCancel, "取消", "cancelButton"},
                                  {smbAbort, "中止", "abortButton"},  {smbRetry, "重试", "retryButton"},
                                  {smbIgnore, "忽略", "ignoreButton"}};

constexpr int iconSize = 32;

// QStyle has no message box icon for success, so this one is painted.
QPixmap successTick() {
    QPixmap pixmap(iconSize, iconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x3c, 0xa5, 0x5c));
    // One pixel in from each side leaves room for the smoothed edge of the disc.
    painter.drawEllipse(1, 1, iconSize - 2, iconSize - 2);
    painter.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // These points are fixed for a 32 pixel icon: a change of iconSize scales the disc but not the
    // tick.
    painter.drawPolyline(QPolygonF({QPointF(9, 16.5), QPointF(14, 21.5), QPointF(23.5, 11)}));
    return pixmap;
}

QPixmap iconPixmap(TMlSkinMsgIcon AIcon, const QStyle *AStyle) {
    switch (AIcon) {
    case smiInformation:
        return AStyle->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(iconSize);
    case smiError:
        return AStyle->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(iconSize);
    case smiQuestion:
        return AStyle->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(iconSize);
    case smiSuccess:
        return successTick();
    case smiNone:
        break;
    }
    // For smiNone the pixmap is null and the constructor hides the icon's label, so that the text
    // starts at the left.
    return QPixmap();
}

} // namespace

TMlSkinMessageBox::TMlSkinMessageBox(const QString &ACaption, const QString &AText, TMlSkinMsgIcon AIcon,
                                     TMlSkinMsgButtons AButtons, QWidget *AParent, TMlSkinMsgButtons ADefault)
    : QDialog(AParent, Qt::Dialog | Qt::WindowStaysOnTopHint), FIcon(AIcon),
      FButtons(AButtons == 0 ? smbOK : AButtons), FText(new QLabel(AText)) {
    ApplyMlSkin(this);
    setModal(true);
    setWindowTitle(ACaption);

    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("iconLabel"));
    icon->setPixmap(iconPixmap(AIcon, style()));
    icon->setVisible(AIcon != smiNone);
    FText->setObjectName(QStringLiteral("textLabel"));
    FText->setWordWrap(true);
    // Wrapped text could otherwise be squeezed into a very narrow column.
    FText->setMinimumWidth(180);
    auto *message = new QHBoxLayout;
    message->setSpacing(12);
    message->addWidget(icon, 0, Qt::AlignTop);
    message->addWidget(FText, 1);

    auto *buttons = new QHBoxLayout;
    // The stretch comes first and pushes the buttons to the right.
    buttons->addStretch();
    QPushButton *defaultButton = nullptr;
    for (const ButtonKind &kind : buttonKinds) {
        if (!(FButtons & kind.button))
            continue;
        auto *button = new QPushButton(QString::fromUtf8(kind.text));
        button->setObjectName(QString::fromLatin1(kind.objectName));
        button->setMinimumWidth(75);
        connect(button, &QPushButton::clicked, this, [this, kind] { answer(kind.button); });
        buttons->addWidget(button);
        // Unless another is named, the first button is the default: Yes whenever it is there.
        if (!defaultButton || kind.button == ADefault)
            defaultButton = button;
    }
    // An empty set became smbOK in the initializer list, so it has a button here too. For Yes and
    // No with ADefault smbNo, the loop first takes Yes, then replaces it with No; with ADefault 0,
    // Yes stays.
    defaultButton->setDefault(true);
    defaultButton->setFocus();

    auto *body = new QVBoxLayout;
    body->setContentsMargins(16, 14, 16, 12);
    body->setSpacing(14);
    body->addLayout(message);
    body->addLayout(buttons);
    // The labels and buttons were made without a parent. Joining the dialog's own layout makes
    // them its children, so they are deleted with it and findChild can reach them.
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(1, 1, 1, 1);
    frame->setSpacing(0);
    frame->addWidget(new MlSkinTitleBar(ACaption, false, this));
    frame->addLayout(body);
}

QString TMlSkinMessageBox::Text() const {
    return FText->text();
}

QPushButton *TMlSkinMessageBox::Button(TMlSkinMsgButton AButton) const {
    // Null for a flag whose button is not in this box, and for a combination of flags, which
    // matches no row.
    for (const ButtonKind &kind : buttonKinds)
        if (kind.button == AButton)
            return findChild<QPushButton *>(QString::fromLatin1(kind.objectName));
    return nullptr;
}

// The order of the list decides: Yes, No and Cancel together give Cancel; Yes and No give No. With
// none of the three, as for Abort and Retry, nothing happens and the box stays open until a button
// is pressed.
void TMlSkinMessageBox::reject() {
    for (const TMlSkinMsgButton escapeAnswer : {smbCancel, smbNo, smbOK})
        if (FButtons & escapeAnswer) {
            answer(escapeAnswer);
            return;
        }
}

void TMlSkinMessageBox::answer(TMlSkinMsgButton AButton) {
    // Stored before done, which ends exec and lets the caller read it. The flag also becomes the
    // dialog's result code, where only smbOK equals QDialog::Accepted; callers should therefore
    // compare Answer rather than test for acceptance.
    FAnswer = AButton;
    done(AButton);
}

TMlSkinMsgButton MlSkinMessageBox(const QString &ACaption, const QString &AText, TMlSkinMsgIcon AIcon,
                                  TMlSkinMsgButtons AButtons, QWidget *AParent, TMlSkinMsgButtons ADefault) {
    TMlSkinMessageBox box(ACaption, AText, AIcon, AButtons, AParent, ADefault);
    // Runs a nested event loop: timers and other events of the program are still served while the
    // caller waits here.
    box.exec();
    return box.Answer();
}
