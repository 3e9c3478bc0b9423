#include "ElidedComboBox.h"

#include "selectorAccessible.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>

ElidedComboBox::ElidedComboBox(QWidget *AParent) : QComboBox(AParent) {
    RegisterSelectorAccessible(staticMetaObject.className());
    // The default delegate draws the open list's items as menu items in the box's own colours, so a style
    // sheet's box background hides the highlight; this one follows the style sheet's item rules.
    setItemDelegate(new QStyledItemDelegate(this));
    connect(this, &QComboBox::currentIndexChanged, this, &ElidedComboBox::showWholeTextAsToolTip);
}

void ElidedComboBox::SetShortestShown(int AVisibleCharacters) {
    FShortestShown = AVisibleCharacters;
    updateGeometry();
}

void ElidedComboBox::showWholeTextAsToolTip() {
    setToolTip(currentText());
}

int ElidedComboBox::boxWidthFor(int ATextWidth) const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QSize content(ATextWidth, fontMetrics().height());
    return style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, this).width();
}

int ElidedComboBox::frameAroundText() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.rect = QRect(QPoint(0, 0), QComboBox::sizeHint());
    return option.rect.width() -
           style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width();
}

QSize ElidedComboBox::sizeHint() const {
    if (FShortestShown <= 0)
        return QComboBox::sizeHint();
    // Wide enough that paintEvent draws the widest item whole.
    int widest = 0;
    for (int index = 0; index < count(); ++index)
        widest = qMax(widest, fontMetrics().horizontalAdvance(itemText(index)));
    return QSize(widest + frameAroundText(), QComboBox::sizeHint().height());
}

QSize ElidedComboBox::minimumSizeHint() const {
    if (FShortestShown <= 0)
        return QComboBox::minimumSizeHint();
    int widest = 0;
    for (int index = 0; index < count(); ++index)
        widest = qMax(widest, fontMetrics().horizontalAdvance(itemText(index).left(FShortestShown) + u'…'));
    return QSize(boxWidthFor(widest), QComboBox::minimumSizeHint().height());
}

void ElidedComboBox::showPopup() {
    // The list opens at least as wide as its widest item, even where the closed box is narrow.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + 2 * view()->frameWidth() + 4);
    QComboBox::showPopup();
}

void ElidedComboBox::paintEvent(QPaintEvent *) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect textRect =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, textRect.width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
