#include "scrollBarLink.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

namespace {

// Follows the height of the list's visible area.
class PageFollower : public QObject {
public:
    PageFollower(QTableView *AList, QScrollBar *ABar) : QObject(ABar), FList(AList), FBar(ABar) {
        AList->viewport()->installEventFilter(this);
        update();
    }

    // Whole rows in view, at least one. The list's own bar says the same, but only after it has been laid
    // out, which may come after the resize.
    void update() {
        const int rowHeight = qMax(1, FList->verticalHeader()->defaultSectionSize());
        FBar->setPageStep(qMax(1, FList->viewport()->height() / rowHeight));
    }

protected:
    bool eventFilter(QObject *, QEvent *AEvent) override {
        if (AEvent->type() == QEvent::Resize)
            update();
        return false;
    }

private:
    QTableView *FList;
    QScrollBar *FBar;
};

} // namespace

void LinkScrollBar(QTableView *AList, QScrollBar *ABar) {
    AList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QScrollBar *own = AList->verticalScrollBar();
    auto *pages = new PageFollower(AList, ABar);
    ABar->setRange(own->minimum(), own->maximum());
    ABar->setVisible(own->maximum() > own->minimum());
    QObject::connect(own, &QScrollBar::rangeChanged, ABar, [ABar, pages](int AMinimum, int AMaximum) {
        ABar->setRange(AMinimum, AMaximum);
        ABar->setVisible(AMaximum > AMinimum);
        pages->update();
    });
    QObject::connect(own, &QScrollBar::valueChanged, ABar, &QScrollBar::setValue);
    QObject::connect(ABar, &QScrollBar::valueChanged, own, &QScrollBar::setValue);
}
