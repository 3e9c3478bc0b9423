#include "keyboardCommands.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QTableView>

namespace {

bool isEnter(const QKeyEvent *AKey) {
    return (AKey->key() == Qt::Key_Return || AKey->key() == Qt::Key_Enter) &&
           !(AKey->modifiers() & ~Qt::KeypadModifier);
}

class EnterClicks : public QObject {
public:
    explicit EnterClicks(QAbstractButton *AButton) : QObject(AButton) { AButton->installEventFilter(this); }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override {
        if (AEvent->type() != QEvent::KeyPress || !isEnter(static_cast<QKeyEvent *>(AEvent)))
            return false;
        static_cast<QAbstractButton *>(AWatched)->click();
        return true;
    }
};

class ListKeys : public QObject {
public:
    ListKeys(QTableView *AList, std::function<void()> AOnEnter, std::function<void()> AOnDelete)
        : QObject(AList), FList(AList), FOnEnter(std::move(AOnEnter)), FOnDelete(std::move(AOnDelete)) {
        AList->installEventFilter(this);
        AList->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *AEvent) override {
        if (AEvent->type() == QEvent::ContextMenu &&
            static_cast<QContextMenuEvent *>(AEvent)->reason() == QContextMenuEvent::Keyboard) {
            openMenuAtCurrentRow();
            return true;
        }
        if (AEvent->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(AEvent);
        if (key->key() == Qt::Key_Menu ||
            (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
            openMenuAtCurrentRow();
            return true;
        }
        if (FOnEnter && isEnter(key)) {
            // As a double click does: the row alone is chosen.
            chooseCurrentRow(true);
            FOnEnter();
            return true;
        }
        if (FOnDelete && key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            FOnDelete();
            return true;
        }
        return false;
    }

private:
    // The commands act on the selected rows. The row the keyboard is on becomes the selection, as a click on
    // it would; for the menu a row already selected keeps the others, as a right click on it does.
    void chooseCurrentRow(bool AAlone) {
        const QModelIndex current = FList->currentIndex();
        if (!current.isValid() ||
            (!AAlone && FList->selectionModel()->isRowSelected(current.row(), QModelIndex())))
            return;
        // Not selectRow: it would read the held modifiers (Shift of Shift+F10) as a range selection.
        FList->selectionModel()->select(current,
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // Below the current row's left end, as a click there would open it; the list's top without one.
    void openMenuAtCurrentRow() {
        chooseCurrentRow(false);
        const QRect row = FList->visualRect(FList->currentIndex());
        const QPoint place =
            row.isValid() ? QPoint(row.left() + row.height() / 2, row.bottom()) : QPoint(0, 0);
        emit FList->customContextMenuRequested(place);
    }

    QTableView *FList;
    std::function<void()> FOnEnter, FOnDelete;
};

} // namespace

void ClickOnEnter(QAbstractButton *AButton) {
    new EnterClicks(AButton);
}

void AddListKeys(QTableView *AList, std::function<void()> AOnEnter, std::function<void()> AOnDelete) {
    new ListKeys(AList, std::move(AOnEnter), std::move(AOnDelete));
}
