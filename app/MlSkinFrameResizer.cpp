/*
 * Watches a window's mouse events and turns a left press near its border into a resize. The window
 * system is asked first; when it declines, the pressed edges, pointer position and geometry are
 * kept, and each later move computes a new rectangle from them until a button is released. Moves
 * outside such a drag only set the cursor.
 */
#include "MlSkinFrameResizer.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

MlSkinFrameResizer::MlSkinFrameResizer(QWidget *AWindow) : QObject(AWindow), FWindow(AWindow) {
    // Without tracking, moves arrive only while a button is held, and the cursor would not change
    // on hovering.
    AWindow->setMouseTracking(true);
    AWindow->installEventFilter(this);
}

Qt::Edges MlSkinFrameResizer::edgesAt(const QPoint &APosition) const {
    Qt::Edges edges;
    if (APosition.x() < edgeWidth)
        edges |= Qt::LeftEdge;
    // At a width of 200, x from 196 up counts as right and x up to 3 as left. Near a corner two
    // edges are set together.
    if (APosition.x() >= FWindow->width() - edgeWidth)
        edges |= Qt::RightEdge;
    if (APosition.y() < edgeWidth)
        edges |= Qt::TopEdge;
    if (APosition.y() >= FWindow->height() - edgeWidth)
        edges |= Qt::BottomEdge;
    return edges;
}

bool MlSkinFrameResizer::eventFilter(QObject *AWatched, QEvent *AEvent) {
    if (AWatched != FWindow || FWindow->isMaximized())
        return false;
    switch (AEvent->type()) {
    case QEvent::MouseButtonPress: {
        auto *press = static_cast<QMouseEvent *>(AEvent);
        const Qt::Edges edges = edgesAt(press->position().toPoint());
        if (press->button() != Qt::LeftButton || !edges)
            return false;
        QWindow *handle = FWindow->windowHandle();
        if (!handle || !handle->startSystemResize(edges)) {
            FDragEdges = edges;
            FPressPosition = press->globalPosition().toPoint();
            FPressGeometry = FWindow->geometry();
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto *move = static_cast<QMouseEvent *>(AEvent);
        if (!FDragEdges) {
            const Qt::Edges edges = edgesAt(move->position().toPoint());
            const bool diagonalDown =
                edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
            const bool diagonalUp =
                edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge);
            if (diagonalDown)
                FWindow->setCursor(Qt::SizeFDiagCursor);
            else if (diagonalUp)
                FWindow->setCursor(Qt::SizeBDiagCursor);
            else if (edges & (Qt::LeftEdge | Qt::RightEdge))
                FWindow->setCursor(Qt::SizeHorCursor);
            else if (edges)
                FWindow->setCursor(Qt::SizeVerCursor);
            else
                FWindow->unsetCursor();
            return false;
        }
        // Taken in global coordinates, because the window's own origin shifts while its left or
        // top edge is dragged.
        const QPoint delta = move->globalPosition().toPoint() - FPressPosition;
        QRect geometry = FPressGeometry;
        // The limit keeps the right edge in place; past it the window would be pushed along
        // instead of shrinking. With right() at 299 and a minimum width of 200, left stops at 99.
        if (FDragEdges & Qt::LeftEdge)
            geometry.setLeft(qMin(geometry.left() + delta.x(), geometry.right() - FWindow->minimumWidth()));
        if (FDragEdges & Qt::RightEdge)
            geometry.setRight(geometry.right() + delta.x());
        if (FDragEdges & Qt::TopEdge)
            geometry.setTop(qMin(geometry.top() + delta.y(), geometry.bottom() - FWindow->minimumHeight()));
        if (FDragEdges & Qt::BottomEdge)
            geometry.setBottom(geometry.bottom() + delta.y());
        FWindow->setGeometry(geometry);
        return true;
    }
    case QEvent::MouseButtonRelease:
        FDragEdges = {};
        return false;
    default:
        return false;
    }
}
