#pragma once
// A skinned scroll bar beside a list instead of the list's own: shown only while the list can scroll.

class QAbstractScrollArea;
class QScrollBar;

void LinkScrollBar(QAbstractScrollArea *AList, QScrollBar *ABar);
