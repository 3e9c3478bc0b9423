#include "scrollBarLink.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

void LinkScrollBar(QAbstractScrollArea *AList, QScrollBar *ABar) {
    AList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QScrollBar *own = AList->verticalScrollBar();
    ABar->setRange(own->minimum(), own->maximum());
    ABar->setVisible(own->maximum() > own->minimum());
    QObject::connect(own, &QScrollBar::rangeChanged, ABar, [ABar](int AMinimum, int AMaximum) {
        ABar->setRange(AMinimum, AMaximum);
        ABar->setVisible(AMaximum > AMinimum);
    });
    QObject::connect(own, &QScrollBar::valueChanged, ABar, &QScrollBar::setValue);
    QObject::connect(ABar, &QScrollBar::valueChanged, own, &QScrollBar::setValue);
}
