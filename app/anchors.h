#pragma once
// Design-time anchors for hand-placed widgets: a child keeps its distance to each anchored side of its
// parent while the parent is resized; a child anchored to both opposite sides stretches.

#include <QRect>

class QWidget;

enum TAnchorKind { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

// Places AChild at ADesignRect now and keeps its anchors from then on. The parent's current size counts as
// its design size, so parents are placed before their children.
void AnchorChild(QWidget *AChild, const QRect &ADesignRect, int AAnchors = akLeft | akTop);
