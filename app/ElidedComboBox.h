#pragma once
// A drop-down list whose open list follows the skin's item colours, and that fits a narrow place: the closed
// box prefers the width of its widest item but shrinks to a short form, its current text elided to the room
// it has, with the whole text as its tool tip; the open list is wide enough for every item in full.

#include <QComboBox>

class ElidedComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ElidedComboBox(QWidget *AParent = nullptr);

    // The closed box shows at least the first AVisibleCharacters characters of each item and an ellipsis.
    void SetShortestShown(int AVisibleCharacters);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent *AEvent) override;

private:
    void showWholeTextAsToolTip();
    // Width of the closed box around a text of ATextWidth pixels.
    int boxWidthFor(int ATextWidth) const;
    // The closed box's width beyond the room its text is drawn in.
    int frameAroundText() const;

    int FShortestShown = 0;
};
