#pragma once
// A skinned scroll bar beside a list instead of the list's own: shown only while the list can scroll. A page
// is the rows in view, which also sizes the slider as the part of the list in view.

class QScrollBar;
class QTableView;

void LinkScrollBar(QTableView *AList, QScrollBar *ABar);
