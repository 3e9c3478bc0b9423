#include "MlSkinTitleBar.h"

#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QWindow>

MlSkinTitleBar::MlSkinTitleBar(const QString &ATitle, bool AWithSystemButtons, QWidget *AParent)
    : QWidget(AParent), FTitle(new QLabel(ATitle, this)) {
    setObjectName(QStringLiteral("titleBar"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(barHeight);
    FTitle->setObjectName(QStringLiteral("titleLabel"));
    FTitle->move(5, 5);
    FTitle->adjustSize();
    if (!AWithSystemButtons)
        return;
    connect(addSystemButton("minimizeButton", QStringLiteral("—"), QStringLiteral("最小化")),
            &QToolButton::clicked, window(), &QWidget::showMinimized);
    connect(addSystemButton("maximizeButton", QStringLiteral("□"), QStringLiteral("最大化")),
            &QToolButton::clicked, this, &MlSkinTitleBar::toggleMaximized);
    connect(addSystemButton("closeButton", QStringLiteral("×"), QStringLiteral("关闭")),
            &QToolButton::clicked, window(), &QWidget::close);
}

QString MlSkinTitleBar::Title() const {
    return FTitle->text();
}

QToolButton *MlSkinTitleBar::addSystemButton(const char *AName, const QString &AText,
                                             const QString &AToolTip) {
    auto *button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(AName));
    button->setText(AText);
    button->setToolTip(AToolTip);
    button->setFocusPolicy(Qt::NoFocus);
    FSystemButtons.append(button);
    return button;
}

void MlSkinTitleBar::resizeEvent(QResizeEvent *) {
    int right = width();
    for (auto button = FSystemButtons.rbegin(); button != FSystemButtons.rend(); ++button) {
        (*button)->resize(30, barHeight - 4);
        right -= (*button)->width();
        (*button)->move(right, 2);
    }
}

void MlSkinTitleBar::mousePressEvent(QMouseEvent *AEvent) {
    if (AEvent->button() != Qt::LeftButton)
        return;
    QWindow *handle = window()->windowHandle();
    if (handle && handle->startSystemMove())
        return;
    FDragOffset = window()->pos() - AEvent->globalPosition().toPoint();
}

void MlSkinTitleBar::mouseMoveEvent(QMouseEvent *AEvent) {
    if (FDragOffset)
        window()->move(AEvent->globalPosition().toPoint() + *FDragOffset);
}

void MlSkinTitleBar::mouseReleaseEvent(QMouseEvent *) {
    FDragOffset.reset();
}

void MlSkinTitleBar::mouseDoubleClickEvent(QMouseEvent *AEvent) {
    if (AEvent->button() == Qt::LeftButton && !FSystemButtons.isEmpty())
        toggleMaximized();
}

void MlSkinTitleBar::toggleMaximized() {
    if (window()->isMaximized())
        window()->showNormal();
    else
        window()->showMaximized();
}
