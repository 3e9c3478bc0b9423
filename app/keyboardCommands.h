#pragma once
// What the keyboard does beyond the widgets' own keys: Enter presses a focused push button, as Space does; a
// report list opens its context menu at the current row on Shift+F10 or the Menu key, and may run commands
// on Enter and Delete.

#include <functional>

class QAbstractButton;
class QTableView;

void ClickOnEnter(QAbstractButton *AButton);

// AOnEnter and AOnDelete may be empty: those keys then keep their usual meaning.
void AddListKeys(QTableView *AList, std::function<void()> AOnEnter = {},
                 std::function<void()> AOnDelete = {});
