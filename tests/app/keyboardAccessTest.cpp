// The window by keyboard and through the accessibility tree: where Tab goes, which keys run commands, that
// the focused control shows it, and the names an assistive technology reads.

#include "app/keyboard.h"
#include "app/modalAnswerer.h"
#include "app/qtPrinters.h"
#include "app/vtln.h"
#include "app/waitFor.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// A fresh window for each test, shown and active before the body runs. press() types into the
// focused control of the active window, so without this state it finds no target and does nothing.
class KeyboardAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        form.show();
        form.activateWindow();
        // A fatal failure in SetUp keeps the test body from running, so no test types into an
        // inactive window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    // Rows go in from index 0 and carry their number in every cell, so three rows read 1, 2 and 3
    // from the top. A list that already had rows would keep them below the new ones. The table
    // takes ownership of the items.
    static void addRows(QTableWidget *AList, int ACount) {
        for (int row = 0; row < ACount; ++row) {
            AList->insertRow(row);
            for (int column = 0; column < AList->columnCount(); ++column)
                AList->setItem(row, column, new QTableWidgetItem(QStringLiteral("%1").arg(row + 1)));
        }
    }
    // A null widget gives "(none)", so a walk that loses the focus fails with a readable list.
    static QString nameOf(const QWidget *AWidget) {
        return AWidget ? AWidget->objectName() : QStringLiteral("(none)");
    }
    QWidget *titleButton(const char *AName) { return form.findChild<QToolButton *>(AName); }

    TForm1 form;
};

// The chain starts at the control after mledt1 and ends with mledt1, so its 13 steps make one full
// circle and the way back starts where the way out did. The lists need rows: a table can use Tab
// to go from cell to cell, and an empty one would not show that.
TEST_F(KeyboardAccessTest, tabVisitsEveryControlOnceAndLeavesTheListsShiftTabGoesBack) {
    addRows(form.lv2, 5);
    addRows(form.lv1, 3);
    EXPECT_EQ(QApplication::focusWidget(), form.mledt1) << "the album box has the keyboard at start";
    const QStringList chain = {"btn1",           "mlsknchckbx1", "mledt2", "btn2", "lv2",
                               "mlcbb1",         "mlcbb2",       "mlcbb3", "lv1",  "minimizeButton",
                               "maximizeButton", "closeButton",  "mledt1"};
    QStringList visited;
    for (int step = 0; step < chain.size(); ++step) {
        press(Qt::Key_Tab);
        visited << nameOf(QApplication::focusWidget());
    }
    EXPECT_EQ(visited, chain);

    QStringList back;
    for (int step = 0; step < chain.size(); ++step) {
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        back << nameOf(QApplication::focusWidget());
    }
    // The last name, mledt1, is where the way back starts, so it is skipped here and added at the
    // end: closeButton comes first, btn1 last but one, then mledt1.
    QStringList reversed(chain.crbegin() + 1, chain.crend());
    reversed << "mledt1";
    EXPECT_EQ(back, reversed);
}

TEST_F(KeyboardAccessTest, arrowsMoveWithinAListWhileTheFocusStays) {
    addRows(form.lv2, 5);
    form.lv2->setFocus(Qt::TabFocusReason);
    form.lv2->setCurrentCell(0, 1);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    EXPECT_EQ(form.lv2->currentRow(), 2);
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), form.lv2);
}

// Both lists get more than five rows, so that row index 4 exists in each.
TEST_F(KeyboardAccessTest, shiftF10AndTheMenuKeyOpenTheListsMenuAtTheCurrentRow) {
    addRows(form.lv2, 30);
    addRows(form.lv1, 8);
    const std::pair<QTableWidget *, QMenu *> lists[] = {{form.lv2, form.pm1}, {form.lv1, form.pm2}};
    for (const auto &[list, menu] : lists) {
        for (const Qt::Key key : {Qt::Key_F10, Qt::Key_Menu}) {
            SCOPED_TRACE(qPrintable(list->objectName() + (key == Qt::Key_Menu ? " Menu" : " Shift+F10")));
            list->setFocus(Qt::TabFocusReason);
            list->clearSelection();
            // NoUpdate moves the current cell without selecting it. With the selection cleared as
            // well, the row found selected below can only have been selected by opening the menu.
            list->setCurrentCell(4, 1, QItemSelectionModel::NoUpdate);
            press(key, key == Qt::Key_F10 ? Qt::ShiftModifier : Qt::NoModifier);
            ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
            const QRect row = list->visualRect(list->currentIndex());
            const QPoint rowBottom = list->viewport()->mapToGlobal(row.bottomLeft());
            EXPECT_LE(qAbs(menu->pos().y() - rowBottom.y()), 2) << "opens below the current row";
            EXPECT_TRUE(list->selectionModel()->isRowSelected(4, QModelIndex()))
                << "the row chosen is selected";
            // Escape reaches the menu because keyboardTarget() prefers an open popup. The menu
            // must be gone before the next round, or the next key would go to it and not to the
            // list.
            press(Qt::Key_Escape);
            ASSERT_TRUE(waitFor([&] { return !menu->isVisible(); }));
        }
    }
}

// Grabs each control without and with the focus and expects the two pictures to differ.
TEST_F(KeyboardAccessTest, theFocusedControlLooksDifferent) {
    addRows(form.lv1, 3);
    addRows(form.lv2, 3);
    QWidget *controls[] = {form.mledt1,
                           form.btn1,
                           form.mlsknchckbx1,
                           form.mledt2,
                           form.btn2,
                           form.lv2,
                           form.mlcbb1,
                           form.mlcbb2,
                           form.mlcbb3,
                           form.lv1,
                           titleButton("minimizeButton"),
                           titleButton("maximizeButton"),
                           titleButton("closeButton")};
    for (QWidget *control : controls) {
        SCOPED_TRACE(qPrintable(nameOf(control)));
        // The focus must rest on some other control for the first picture, so btn2 itself is
        // compared while btn1 has the focus.
        QWidget *elsewhere = control == form.btn2 ? form.btn1 : form.btn2;
        // Focus is given with the Tab reason because a style may draw its focus frame only for
        // focus that came from the keyboard.
        elsewhere->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitFor([&] { return elsewhere->hasFocus(); }));
        const QImage without = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitFor([&] { return control->hasFocus(); }));
        EXPECT_NE(control->grab().toImage(), without);
    }
}

// Lists a node before its children, depth first, and skips null children. AInterface itself must
// not be null. Qt owns the interfaces, so the list must not delete them.
void collect(QAccessibleInterface *AInterface, QList<QAccessibleInterface *> &AAll) {
    AAll << AInterface;
    for (int child = 0; child < AInterface->childCount(); ++child)
        if (QAccessibleInterface *inner = AInterface->child(child))
            collect(inner, AAll);
}

TEST_F(KeyboardAccessTest, everyControlOfTheAccessibilityTreeIsNamedByWhatItIsNotByItsValue) {
    addRows(form.lv1, 2);
    addRows(form.lv2, 2);
    QList<QAccessibleInterface *> all;
    collect(QAccessible::queryAccessibleInterface(&form), all);
    QHash<QString, QString> names;
    for (QAccessibleInterface *node : all) {
        auto *widget = qobject_cast<QWidget *>(node->object());
        // Nodes without a widget of their own and widgets hidden within the window are left out.
        if (!widget || !widget->isVisibleTo(&form))
            continue;
        const QString name = node->text(QAccessible::Name);
        // Stored before the focusable check, so names of controls without focus are kept too.
        // Widgets that share an object name overwrite each other here.
        names.insert(widget->objectName(), name);
        if (!node->state().focusable)
            continue;
        SCOPED_TRACE(qPrintable(nameOf(widget)));
        EXPECT_FALSE(name.trimmed().isEmpty());
        // A list's "value" is its name again; other controls' values are what they show.
        const QString value = node->text(QAccessible::Value);
        // The album box, for example, has to be read by its name and not as the number typed into
        // it.
        if (!value.isEmpty() && node->role() != QAccessible::Table) {
            EXPECT_NE(name, value);
        }
    }
    const std::pair<const char *, const char *> expected[] = {
        {"mledt1", "专辑ID"},
        {"btn1", "解析"},
        {"mlsknchckbx1", "下载加序号"},
        {"mledt2", "下载到哪个文件夹"},
        {"btn2", "浏览"},
        {"lv2", "音频列表"},
        {"lv1", "下载列表管理"},
        {"mlcbb1", "同时下载的最大任务数"},
        {"mlcbb2", "每个任务线程数"},
        {"mlcbb3", "优先等级"},
        {"minimizeButton", "最小化"},
        {"maximizeButton", "最大化"},
        {"closeButton", "关闭"},
    };
    // A control the walk did not reach gives an empty string here and fails the comparison.
    for (const auto &[object, name] : expected)
        EXPECT_EQ(names.value(object), name) << object;
    // The scroll bars take no focus but are read out beside their lists.
    for (QScrollBar *bar : {form.mlsknscrlbr1, form.mlsknscrlbr2}) {
        // Asked for directly, since the walk above leaves out a bar that is hidden.
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(bar);
        EXPECT_TRUE(node->text(QAccessible::Name).endsWith("滚动条")) << qPrintable(bar->objectName());
    }
}

} // namespace
