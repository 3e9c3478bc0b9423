#pragma once
// Resizable edges for a frameless window: the outer few pixels of the window itself, which its content
// leaves free, show a resize cursor and resize the window when dragged.

#include <QObject>
#include <QPoint>
#include <QRect>

class QWidget;

class MlSkinFrameResizer : public QObject {
public:
    static constexpr int edgeWidth = 4;

    explicit MlSkinFrameResizer(QWidget *AWindow);

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    Qt::Edges edgesAt(const QPoint &APosition) const;

    QWidget *FWindow;
    // A resize done by hand (no system resize available): edges dragged, press position, geometry at the
    // press.
    Qt::Edges FDragEdges;
    QPoint FPressPosition;
    QRect FPressGeometry;
};
