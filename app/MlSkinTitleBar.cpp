/*
 * Shows a window's title and, on request, its minimize, maximize and close buttons, and moves the
 * window when the bar is dragged. It watches the window's events so that the maximize button
 * follows the state however that was changed. A drag is handed to the window system if it accepts;
 * otherwise press, move and release share an offset.
 */
#include "MlSkinTitleBar.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QWindow>

namespace {

// The maximize glyph (one window) or the restore glyph (two stacked windows), drawn rather than taken from
// a font, which may lack them. ARatio: device pixels per pixel, so that scaled screens get sharp lines.
QIcon windowGlyph(bool ARestore, qreal ARatio) {
    constexpr int side = 12;
    QPixmap pixmap(QSize(side, side) * ARatio);
    pixmap.setDevicePixelRatio(ARatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QPen(Qt::white, 1.5));
    if (ARestore) {
        painter.drawRect(QRectF(3.75, 0.75, 7.5, 7.5));
        // Filled in the bar's darker blue so that the front window hides the lines of the one
        // behind.
        painter.fillRect(QRectF(0.75, 3.75, 7.5, 7.5), QColor(0x2f, 0x5f, 0x8f));
        painter.drawRect(QRectF(0.75, 3.75, 7.5, 7.5));
    } else {
        // Half of the 1.5 wide pen falls outside the rectangle: from 0.75 with a side of 10.5, the
        // stroke covers exactly 0 to 12.
        painter.drawRect(QRectF(0.75, 0.75, side - 1.5, side - 1.5));
    }
    return QIcon(pixmap);
}

} // namespace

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
    // window() is resolved here once, so AParent must already belong to the final top-level; after
    // a later move to another one, these connections and the event filter would stay with the old.
    connect(addSystemButton("minimizeButton", QStringLiteral("—"), QStringLiteral("最小化")),
            &QToolButton::clicked, window(), &QWidget::showMinimized);
    connect(addSystemButton("maximizeButton", QString(), QStringLiteral("最大化")), &QToolButton::clicked,
            this, &MlSkinTitleBar::toggleMaximized);
    connect(addSystemButton("closeButton", QStringLiteral("×"), QStringLiteral("关闭")),
            &QToolButton::clicked, window(), &QWidget::close);
    window()->installEventFilter(this);
    showWindowState();
}

QString MlSkinTitleBar::Title() const {
    return FTitle->text();
}

QToolButton *MlSkinTitleBar::addSystemButton(const char *AName, const QString &AText,
                                             const QString &AAccessibleName) {
    auto *button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(AName));
    button->setText(AText);
    button->setToolTip(AAccessibleName);
    button->setAccessibleName(AAccessibleName);
    // Reachable by Tab, while a click leaves the focus where it was.
    button->setFocusPolicy(Qt::TabFocus);
    FSystemButtons.append(button);
    return button;
}

bool MlSkinTitleBar::eventFilter(QObject *AWatched, QEvent *AEvent) {
    if (AWatched == window() &&
        (AEvent->type() == QEvent::WindowStateChange || AEvent->type() == QEvent::Show))
        showWindowState();
    return QWidget::eventFilter(AWatched, AEvent);
}

void MlSkinTitleBar::showWindowState() {
    // Needs the maximize button to exist: without system buttons the constructor returns before it
    // installs the filter or calls this.
    auto *button = findChild<QToolButton *>(QStringLiteral("maximizeButton"));
    const bool maximized = window()->isMaximized();
    const QString name = maximized ? QStringLiteral("还原") : QStringLiteral("最大化");
    button->setIcon(windowGlyph(maximized, devicePixelRatioF()));
    button->setToolTip(name);
    button->setAccessibleName(name);
}

void MlSkinTitleBar::resizeEvent(QResizeEvent *) {
    int right = width();
    // Placed from the right in reverse order of creation, so close sits outermost. In a bar 300
    // wide, buttons of 30 land at 270, 240 and 210.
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
    // With the window at (100, 100) and the press at (130, 110) the offset is (-30, -10); added to
    // each later pointer position, it keeps the same spot under the pointer.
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
