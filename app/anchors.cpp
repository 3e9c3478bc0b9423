/*
 * Keeps hand-placed children at their anchored distances by working out each geometry from the
 * design rectangle and the parent's total growth. AnchorChild finds the parent's keeper or makes
 * one; the keeper filters the parent's events, places a child as it is added and places all of
 * them again on each resize.
 */
#include "anchors.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace {

// One per parent: replays the anchors of its children on every resize of the parent.
class AnchorKeeper : public QObject {
public:
    // The design size is taken once, with the first anchored child. A child added after the parent
    // has grown is shifted or stretched by that growth at once.
    explicit AnchorKeeper(QWidget *AParent) : QObject(AParent), FDesignSize(AParent->size()) {
        AParent->installEventFilter(this);
    }

    void add(QWidget *AChild, const QRect &ADesignRect, int AAnchors) {
        FChildren.push_back({AChild, ADesignRect, AAnchors});
        place(FChildren.back(), static_cast<QWidget *>(parent())->size());
    }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override {
        if (AWatched == parent() && AEvent->type() == QEvent::Resize)
            for (const Anchored &child : FChildren)
                place(child, static_cast<QWidget *>(parent())->size());
        // The event is only watched: the parent still has to handle its own resize.
        return false;
    }

private:
    struct Anchored {
        // Becomes null when the child is deleted; the entry stays in the list and place skips it.
        QPointer<QWidget> widget;
        QRect design;
        int anchors;
    };

    // Start and length along one axis, given the design values and how much the parent grew.
    static std::pair<int, int> along(int AStart, int ALength, int AGrowth, bool ANear, bool AFar) {
        // With start 10, length 100 and growth 40: both sides give 10 and 140, the far side alone
        // 50 and 100, the near side or none 10 and 100.
        if (ANear && AFar)
            return {AStart, ALength + AGrowth};
        if (AFar)
            return {AStart + AGrowth, ALength};
        return {AStart, ALength};
    }

    void place(const Anchored &AChild, const QSize &AParentSize) const {
        if (!AChild.widget)
            return;
        const auto [x, width] =
            along(AChild.design.x(), AChild.design.width(), AParentSize.width() - FDesignSize.width(),
                  AChild.anchors & akLeft, AChild.anchors & akRight);
        const auto [y, height] =
            along(AChild.design.y(), AChild.design.height(), AParentSize.height() - FDesignSize.height(),
                  AChild.anchors & akTop, AChild.anchors & akBottom);
        // A parent shrunk far below its design size would give a negative length. Nothing is lost
        // by the clamp, since the next resize starts from the design values again.
        AChild.widget->setGeometry(x, y, qMax(0, width), qMax(0, height));
    }

    QSize FDesignSize;
    std::vector<Anchored> FChildren;
};

} // namespace

void AnchorChild(QWidget *AChild, const QRect &ADesignRect, int AAnchors) {
    QWidget *parent = AChild->parentWidget();
    // AnchorKeeper has no Q_OBJECT, so qobject_cast could not tell it from other children.
    for (QObject *sibling : parent->children())
        if (auto *keeper = dynamic_cast<AnchorKeeper *>(sibling)) {
            keeper->add(AChild, ADesignRect, AAnchors);
            return;
        }
    (new AnchorKeeper(parent))->add(AChild, ADesignRect, AAnchors);
}
