#pragma once
// The skin's own title bar for a frameless window: the title at (5, 5), optionally minimize, maximize and
// close buttons at the right edge; dragging it moves the window, a double-click maximizes or restores. The
// maximize button shows the restore form while the window is maximized. The buttons take focus from Tab, so
// that the window can be closed or sized from the keyboard where no window manager offers that.

#include <QPoint>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;

class MlSkinTitleBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 26;

    MlSkinTitleBar(const QString &ATitle, bool AWithSystemButtons, QWidget *AParent);

    QString Title() const;

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *AEvent) override;

private:
    QToolButton *addSystemButton(const char *AName, const QString &AText, const QString &AAccessibleName);
    void toggleMaximized();
    // The maximize button's glyph and name follow the window's state.
    void showWindowState();

    QLabel *FTitle;
    QList<QToolButton *> FSystemButtons;
    // Window position minus press position, while a move is done by hand (no system move available).
    std::optional<QPoint> FDragOffset;
};
