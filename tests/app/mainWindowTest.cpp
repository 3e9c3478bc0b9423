/*
 * Checks the main window's layout, texts, defaults and look by reading the widgets of a TForm1
 * built anew for each test. Tests of design values read the window without showing it; those that
 * depend on settled layouts or painting show it, wait until it is exposed, and after each resize
 * wait for the new size before they measure. Shared helpers check that list columns fill their
 * list and that controls neither overlap nor get cut off, and they run again at other window
 * sizes. The expected numbers hang together across tests, such as the 584 x 587 client area within
 * the 592 x 621 window, so a change of layout usually touches several of them.
 */
#include "album/displayFormats.h"
#include "app/MlSkinTitleBar.h"
#include "app/qtPrinters.h"
#include "app/vtln.h"
#include "app/waitFor.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QStyleOptionSlider>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QValidator>
#include <QWindow>

#include <cmath>

#include <gtest/gtest.h>

namespace {

// One row of the design table: the widget is looked up by name, then checked for class, parent,
// place and text. A null text is not checked, while "" is compared like other texts.
struct Placement {
    const char *name;
    const char *kind;
    const char *parent;
    // A label's size follows its text (width and height 0: not checked); a control beside a label starts
    // after it (left -1: only its right edge, top and height are checked).
    QRect geometry;
    const char *text;
};

// Check boxes and push buttons are both read as QAbstractButton. A widget of another kind gives an
// empty string, so an expected "" holds for panels and lists whatever they show.
QString textOf(QWidget *AWidget) {
    if (auto *label = qobject_cast<QLabel *>(AWidget))
        return label->text();
    if (auto *edit = qobject_cast<QLineEdit *>(AWidget))
        return edit->text();
    if (auto *button = qobject_cast<QAbstractButton *>(AWidget))
        return button->text();
    if (auto *group = qobject_cast<QGroupBox *>(AWidget))
        return group->title();
    if (auto *selector = qobject_cast<QComboBox *>(AWidget))
        return selector->currentText();
    return QString();
}

// Each column needs a header item, since the pointer is used without a check.
QStringList headerTexts(QTableWidget *AList) {
    QStringList texts;
    for (int column = 0; column < AList->columnCount(); ++column)
        texts << AList->horizontalHeaderItem(column)->text();
    return texts;
}

QStringList itemTexts(const QComboBox *ASelector) {
    QStringList texts;
    for (int i = 0; i < ASelector->count(); ++i)
        texts << ASelector->itemText(i);
    return texts;
}

// The window is built but not shown, so a test that needs exposure, visibility or real layout has
// to show it first.
class MainWindowTest : public ::testing::Test {
protected:
    TForm1 form;
};

TEST_F(MainWindowTest, everyControlHasItsDesignPlaceAndText) {
    // The download toolbar lays its controls out by their content (geometry left -2: place not checked here;
    // the overlap test covers them), and the status line takes the bottom 20 pixels of the client area.
    const QRect laidOut(-2, 0, 0, 0);
    // Places are relative to the named parent, not to the window. The panels stack without gaps:
    // 65 + 267 + 235 + 20 gives 587, the height of the client area, so changing one height moves
    // all that follow.
    const Placement placements[] = {
        {"mlpnl1", "QFrame", "client", {0, 0, 584, 65}, ""},
        {"mlpnl3", "QFrame", "client", {0, 65, 584, 267}, ""},
        {"mlpnl2", "QFrame", "client", {0, 332, 584, 235}, ""},
        {"statusLine", "QStatusBar", "client", {0, 567, 584, 20}, nullptr},
        {"mlpnl4", "QFrame", "mlpnl2", {2, 2, 580, 31}, ""},
        {"mllbl1", "QLabel", "mlpnl1", {3, 24, 0, 0}, "专辑ID："},
        {"mledt1", "QLineEdit", "mlpnl1", {-1, 18, 121, 26}, "6233693"},
        {"btn1", "QPushButton", "mlpnl1", {127, 17, 75, 27}, "解析"},
        {"mlsknchckbx1", "QCheckBox", "mlpnl1", {208, 22, 87, 17}, "下载加序号"},
        {"mlskngrpbx1",
         "QGroupBox",
         "mlpnl1",
         {299, 3, 277, 52},
         "      下载到哪个文件夹？先设置再下载。。。。。。"},
        {"mledt2", "QLineEdit", "mlskngrpbx1", {16, 23, 169, 26}, nullptr},
        {"btn2", "QPushButton", "mlskngrpbx1", {191, 22, 75, 27}, "浏览"},
        {"lv2", "QTableWidget", "mlpnl3", {2, 2, 570, 263}, ""},
        {"mllbl2", "QLabel", "mlpnl4", laidOut, "下载列表管理"},
        {"mllbl3", "QLabel", "mlpnl4", laidOut, "同时下载的最大任务数："},
        {"mlcbb1", "QComboBox", "mlpnl4", laidOut, "5"},
        {"mllbl5", "QLabel", "mlpnl4", laidOut, "每个任务线程数："},
        {"mlcbb2", "QComboBox", "mlpnl4", laidOut, "1"},
        {"DownSpeed", "QLabel", "statusLine", laidOut, ""},
        {"MlSkinLabel1", "QLabel", "mlpnl4", laidOut, "优先等级："},
        {"mlcbb3", "QComboBox", "mlpnl4", laidOut, "正常（下载线程在系统中由系统正常调度）"},
        {"lv1", "QTableWidget", "mlpnl2", {2, 33, 570, 200}, ""},
    };
    for (const Placement &expected : placements) {
        SCOPED_TRACE(expected.name);
        auto *widget = form.findChild<QWidget *>(expected.name);
        ASSERT_NE(widget, nullptr);
        // inherits() goes by class name and accepts subclasses, so a skinned control passes as its
        // Qt base class.
        EXPECT_TRUE(widget->inherits(expected.kind));
        EXPECT_EQ(widget->parentWidget()->objectName(), expected.parent);
        // The marker -2 is tested first because it is negative too and would otherwise be taken
        // for a control beside a label.
        if (expected.geometry.left() == laidOut.left()) {
        } else if (expected.geometry.left() < 0) {
            // Here width() of the rectangle holds the right edge + 1.
            EXPECT_EQ(widget->geometry().right() + 1, expected.geometry.width());
            // For mledt1, {-1, 18, 121, 26} means that it ends at x 121, starts at y 18 and is 26
            // high. Its left edge stays free because the label before it is as wide as its text.
            EXPECT_EQ(widget->y(), expected.geometry.top());
            EXPECT_EQ(widget->height(), expected.geometry.height());
        } else {
            EXPECT_EQ(widget->pos(), expected.geometry.topLeft());
            if (expected.geometry.width() > 0) {
                EXPECT_EQ(widget->size(), expected.geometry.size());
            }
        }
        if (expected.text) {
            EXPECT_EQ(textOf(widget), QString::fromUtf8(expected.text));
        }
    }
}

TEST_F(MainWindowTest, labelsAndTheGroupTitleShowTheirWholeText) {
    form.show();
    // The native window handle exists only once the window has been created, so it is checked
    // before it is asked for exposure.
    ASSERT_TRUE(waitFor([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }));
    // QFontInfo tells which font is really used, while font().family() gives only the one asked
    // for. The text widths below depend on the real one.
    EXPECT_TRUE(QFontInfo(form.font()).family() == "Tahoma") << "the set-up installs a Tahoma";
    const std::pair<QLabel *, QWidget *> besides[] = {{form.mllbl1, form.mledt1},
                                                      {form.mllbl3, form.mlcbb1},
                                                      {form.mllbl5, form.mlcbb2},
                                                      {form.MlSkinLabel1, form.mlcbb3}};
    for (const auto &[label, control] : besides) {
        SCOPED_TRACE(qPrintable(label->objectName()));
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
        // Label and control share a parent in each pair, so their x values can be compared
        // directly.
        EXPECT_LT(label->geometry().right(), control->x());
    }
    // QGroupBox keeps initStyleOption() protected, so the option is filled by hand. Text and
    // subcontrols must be set before the style is asked, as initFrom() fills in only the general
    // widget state.
    QStyleOptionGroupBox option;
    option.initFrom(form.mlskngrpbx1);
    option.text = form.mlskngrpbx1->title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect title = form.mlskngrpbx1->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                                  QStyle::SC_GroupBoxLabel, form.mlskngrpbx1);
    // The end of the title is worked out from the font and not from the width of the rectangle, so
    // a title wider than its rectangle is noticed. The last pixel is left to the frame.
    EXPECT_LT(title.left() + form.mlskngrpbx1->fontMetrics().horizontalAdvance(option.text),
              form.mlskngrpbx1->width() - 1);
}

TEST_F(MainWindowTest, windowIsSkinnedWithItsCaptionAndTitleBar) {
    EXPECT_EQ(form.windowTitle(), "VortlaneFM专辑下载工具");
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form.findChild<QWidget *>("client")->size(), QSize(584, 587));
    auto *titleBar = form.findChild<MlSkinTitleBar *>();
    ASSERT_NE(titleBar, nullptr);
    auto *titleLabel = titleBar->findChild<QLabel *>("titleLabel");
    // The title bar carries a longer text than the window title, so the two are changed
    // separately.
    EXPECT_EQ(titleLabel->text(), "VortlaneFM专辑下载工具（仅能获取免费的专辑音频）");
    EXPECT_EQ(titleLabel->pos(), QPoint(5, 5));
    for (const char *button : {"minimizeButton", "maximizeButton", "closeButton"})
        EXPECT_NE(titleBar->findChild<QWidget *>(button), nullptr) << button;
    EXPECT_EQ(form.font().family(), "Tahoma");
    EXPECT_EQ(form.font().pixelSize(), 11);
}

TEST_F(MainWindowTest, controlsStartWithTheirDefaults) {
    EXPECT_TRUE(form.mlsknchckbx1->isChecked());
    EXPECT_TRUE(form.mledt2->isReadOnly());
    // The folder ends with a slash, and the read-only box shows exactly the same string.
    EXPECT_EQ(form.DownloadFolder, QCoreApplication::applicationDirPath() + "/");
    EXPECT_EQ(form.mledt2->text(), form.DownloadFolder);

    // These 15 entries exceed the 10 visible at once, which the test of the open selector relies
    // on.
    EXPECT_EQ(itemTexts(form.mlcbb1), QStringList({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "20",
                                                   "30", "40", "50", "100"}));
    EXPECT_EQ(itemTexts(form.mlcbb2), QStringList({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    EXPECT_EQ(itemTexts(form.mlcbb3),
              QStringList({"偏低（下载线程在系统中优先权限低）", "正常（下载线程在系统中由系统正常调度）",
                           "最高（下载线程在系统中优先权限最高）"}));
    for (QComboBox *selector : {form.mlcbb1, form.mlcbb2, form.mlcbb3}) {
        EXPECT_FALSE(selector->isEditable());
        EXPECT_EQ(selector->maxVisibleItems(), 10);
    }

    EXPECT_FALSE(form.tmr1->isActive());
    EXPECT_EQ(form.tmr1->interval(), 1000);
    EXPECT_EQ(form.clhtp1.UserAgent(),
              "Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/70.0.3538.110 Safari/537.36");
    // isHidden() is asked because the window is not shown: isVisible() would be false for every
    // child here and prove nothing.
    EXPECT_TRUE(form.mlsknscrlbr1->isHidden());
    EXPECT_TRUE(form.mlsknscrlbr2->isHidden());
}

TEST_F(MainWindowTest, albumIdAcceptsDigitsOnly) {
    const QValidator *validator = form.mledt1->validator();
    ASSERT_NE(validator, nullptr);
    for (const char *typed : {"12a", "-3", "1.5", " 7", "六"}) {
        // validate() takes text and position by reference and may change them, so both have to be
        // variables.
        QString text = QString::fromUtf8(typed);
        int position = 0;
        // Invalid, rather than Intermediate, is what makes a line edit refuse the input while it
        // is typed.
        EXPECT_EQ(validator->validate(text, position), QValidator::Invalid) << typed;
    }
    QString digits = QStringLiteral("0123456789");
    int position = 0;
    EXPECT_EQ(validator->validate(digits, position), QValidator::Acceptable);
}

TEST_F(MainWindowTest, listsHaveTheirColumnsAndSelection) {
    EXPECT_EQ(headerTexts(form.lv2), QStringList({"№", "音频名称", "URL"}));
    EXPECT_EQ(headerTexts(form.lv1), QStringList({"≡", "文件名称", "大小", "进度", "速度"}));
    EXPECT_EQ(form.lv2->columnWidth(0), 35);
    // The URL column stays in the table, with its header and data, but at width 0 the user does
    // not see it.
    EXPECT_EQ(form.lv2->columnWidth(2), 0);
    EXPECT_EQ(form.lv1->columnWidth(0), 35);
    for (int column : {2, 3, 4})
        EXPECT_GE(form.lv1->columnWidth(column), 80) << column;
    for (QTableWidget *list : {form.lv1, form.lv2}) {
        EXPECT_TRUE(list->showGrid());
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    }
}

TEST_F(MainWindowTest, theNumericColumnsFitTheWidestTextTheyShow) {
    // The LL suffix is needed: 1023 shifted by 30 bits does not fit a 32-bit int. The first speed
    // lies just under 1024 * 1024 * 1024.
    const QString widest[] = {FormatSize(1023LL << 30), ProgressText(1, 1),
                              FormatSpeed(1023.99 * 1024 * 1024), FormatSpeed(112.18 * 1024)};
    form.lv1->setRowCount(2);
    // column - 2 maps columns 2, 3 and 4 to the first three texts. The fourth, another speed, goes
    // into the second row of column 4.
    for (int column = 2; column <= 4; ++column)
        form.lv1->setItem(0, column, new QTableWidgetItem(widest[column - 2]));
    form.lv1->setItem(1, 4, new QTableWidgetItem(widest[3]));
    for (int row = 0; row < 2; ++row)
        for (int column = 2; column <= 4; ++column) {
            const QModelIndex cell = form.lv1->model()->index(row, column);
            // Cells 2 and 3 of the second row were given no item, so they have no data and are
            // passed over.
            if (cell.data().isValid()) {
                EXPECT_GE(form.lv1->columnWidth(column), form.lv1->sizeHintForIndex(cell).width())
                    << qPrintable(cell.data().toString());
            }
        }
}

TEST_F(MainWindowTest, popupMenusHaveAllTheirItems) {
    const std::pair<QMenu *, QStringList> menus[] = {
        {form.pm1, {"N1:下载选中的音频", "N2:下载全部音频"}},
        {form.pm2, {"N3:开始", "N4:暂停", "N5:全部开始", "N6:全部暂停", "N7:删除", "N8:全部清空"}}};
    for (const auto &[menu, expected] : menus) {
        QStringList items;
        // Name and text are joined so that one comparison covers both along with the order. A
        // separator would appear as ":" and fail it.
        for (const QAction *action : menu->actions())
            items << action->objectName() + ":" + action->text();
        EXPECT_EQ(items, expected) << menu->objectName().toStdString();
    }
}

// Widens the shown window by ADelta pixels and waits until the resize has arrived.
void widen(TForm1 &AForm, int ADelta) {
    const int target = AForm.width() + ADelta;
    AForm.resize(target, AForm.height());
    // A timeout is a fatal failure, but it leaves only this function; the calling test goes on and
    // measures the old size.
    ASSERT_TRUE(waitFor([&] { return AForm.width() == target; }));
}

// The columns of a list fill its visible area exactly: no horizontal scroll bar, nothing cut off.
void expectColumnsFillTheList(const QTableWidget *AList) {
    // A column of width 0, such as the URL column, adds nothing to the sum.
    int sum = 0;
    for (int column = 0; column < AList->columnCount(); ++column)
        sum += AList->columnWidth(column);
    EXPECT_EQ(sum, AList->viewport()->width()) << qPrintable(AList->objectName());
    EXPECT_FALSE(AList->horizontalScrollBar()->isVisible()) << qPrintable(AList->objectName());
}

TEST_F(MainWindowTest, titleColumnsFillTheListsAndWidenWithTheWindow) {
    form.show();
    ASSERT_TRUE(waitFor([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }));
    expectColumnsFillTheList(form.lv1);
    expectColumnsFillTheList(form.lv2);
    const int trackTitleWidth = form.lv2->columnWidth(1);
    const int fileNameWidth = form.lv1->columnWidth(1);

    widen(form, 100);

    // Column 1 takes all of the 100 pixels, so the other columns must keep the widths they had
    // before.
    EXPECT_EQ(form.lv2->columnWidth(1), trackTitleWidth + 100);
    EXPECT_EQ(form.lv1->columnWidth(1), fileNameWidth + 100);
    EXPECT_EQ(form.lv2->columnWidth(0), 35);
    EXPECT_EQ(form.lv1->columnWidth(2), 80);
    expectColumnsFillTheList(form.lv1);
    expectColumnsFillTheList(form.lv2);
}

void showAndWait(TForm1 &AForm) {
    AForm.show();
    // On a timeout the function returns here, before the layout requests are delivered, and the
    // test continues with an unsettled window.
    ASSERT_TRUE(waitFor([&] { return AForm.windowHandle() && AForm.windowHandle()->isExposed(); }));
    // The layouts settle once the skin's fonts apply, in a request that may still wait in the queue on a
    // loaded machine.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

std::string rectText(const QRect &ARect) {
    return QStringLiteral("(%1, %2, %3 x %4)")
        .arg(ARect.x())
        .arg(ARect.y())
        .arg(ARect.width())
        .arg(ARect.height())
        .toStdString();
}

// The widgets this window places itself, with the containers it places them in: every one lies inside its
// parent, no two siblings overlap, and none is squeezed below the size its content needs.
void expectWholeSeparateControls(QWidget *AContainer) {
    // Only direct children are taken, as their geometry is in this container's coordinates. Menus
    // and other children that are windows have screen positions and are left out. Invisible
    // widgets are skipped too, so on a window that was not shown the check would find nothing.
    QList<QWidget *> children;
    for (QObject *child : AContainer->children())
        if (auto *widget = qobject_cast<QWidget *>(child);
            widget && !widget->isWindow() && widget->isVisible())
            children << widget;
    for (int i = 0; i < children.size(); ++i) {
        QWidget *control = children[i];
        const QString name =
            control->objectName().isEmpty() ? control->metaObject()->className() : control->objectName();
        // The trace stays in force during the recursion, so a failure deep inside names the whole
        // path of containers.
        SCOPED_TRACE(qPrintable(AContainer->objectName() + " / " + name));
        EXPECT_TRUE(AContainer->rect().contains(control->geometry()))
            << rectText(control->geometry()) << " outside " << rectText(AContainer->rect());
        if (qobject_cast<QLabel *>(control) || qobject_cast<QComboBox *>(control) ||
            qobject_cast<QAbstractButton *>(control)) {
            EXPECT_GE(control->width(), control->minimumSizeHint().width());
        }
        // Starting at i + 1 compares each pair once. Touching edges are allowed: a panel covering
        // y 0 to 64 does not intersect one that starts at 65.
        for (int j = i + 1; j < children.size(); ++j)
            EXPECT_FALSE(control->geometry().intersects(children[j]->geometry()))
                << "overlaps " << qPrintable(children[j]->objectName());
        // Lists and labels are QFrames as well, so they are excluded by hand: what lies inside
        // them is placed by Qt and not by this window. Group boxes, the title bar and the client
        // area are entered by the branch below.
        if (qobject_cast<QFrame *>(control) && !qobject_cast<QAbstractScrollArea *>(control) &&
            !qobject_cast<QLabel *>(control))
            expectWholeSeparateControls(control);
        else if (qobject_cast<QGroupBox *>(control) || qobject_cast<MlSkinTitleBar *>(control) ||
                 control->objectName() == "client")
            expectWholeSeparateControls(control);
    }
}

TEST_F(MainWindowTest, atTheDefaultAndTheMinimumSizeEveryControlIsWholeAndNoneOverlaps) {
    showAndWait(form);
    // The client area accounts for 584 x 587 of this, leaving 8 pixels of width and 34 of height
    // for the frame and title bar.
    EXPECT_EQ(form.size(), QSize(592, 621));
    {
        SCOPED_TRACE("default size");
        expectWholeSeparateControls(&form);
    }
    // Asked for far less, the window stops at its minimum.
    form.resize(150, 110);
    ASSERT_TRUE(waitFor([&] { return form.size() == form.minimumSize(); }));
    // Shows that the window can get lower than its default, so the second check really runs on a
    // different layout.
    EXPECT_LT(form.minimumHeight(), 621);
    {
        SCOPED_TRACE("minimum size");
        expectWholeSeparateControls(&form);
    }
    // The track list still shows a few rows, the download list its design height.
    EXPECT_GE(form.lv2->viewport()->height(), 3 * form.lv2->verticalHeader()->defaultSectionSize());
    // The same 200 as in the design table, so the height lost has to come from other parts of the
    // window.
    EXPECT_EQ(form.lv1->height(), 200);
}

TEST_F(MainWindowTest, thePrioritySelectorShowsAShortFormClosedAndWholeTextsOpen) {
    showAndWait(form);
    EXPECT_TRUE(form.mlpnl4->rect().contains(form.mlcbb3->geometry()));
    EXPECT_TRUE(form.mlpnl4->rect().contains(form.MlSkinLabel1->geometry()));
    // The tooltip carries the whole text of the current item, and it has to follow when the
    // selection changes.
    EXPECT_EQ(form.mlcbb3->toolTip(), "正常（下载线程在系统中由系统正常调度）");
    form.mlcbb3->setCurrentIndex(2);
    EXPECT_EQ(form.mlcbb3->toolTip(), "最高（下载线程在系统中优先权限最高）");
    form.mlcbb3->showPopup();
    QAbstractItemView *list = form.mlcbb3->view();
    ASSERT_TRUE(waitFor([&] { return list->isVisible(); }));
    // The list must be wide enough for its longest item, even where the closed box is narrower.
    for (int row = 0; row < form.mlcbb3->count(); ++row)
        EXPECT_GE(list->viewport()->width(), list->sizeHintForIndex(list->model()->index(row, 0)).width())
            << row;
    form.mlcbb3->hidePopup();
}

// The WCAG relative luminance: each channel is turned back into linear light and weighted by how
// bright the eye sees it. Black gives 0 and white gives 1; the alpha value plays no part.
double relativeLuminance(QColor AColor) {
    const auto channel = [](double AValue) {
        return AValue <= 0.03928 ? AValue / 12.92 : std::pow((AValue + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(AColor.redF()) + 0.7152 * channel(AColor.greenF()) +
           0.0722 * channel(AColor.blueF());
}

// The order of the colours does not matter. Equal colours give 1, the lowest ratio, and black on
// white gives (1 + 0.05) / (0 + 0.05) = 21.
double contrast(QColor AOne, QColor AOther) {
    const double one = relativeLuminance(AOne), other = relativeLuminance(AOther);
    return (qMax(one, other) + 0.05) / (qMin(one, other) + 0.05);
}

TEST_F(MainWindowTest, theHighlightedItemOfAnOpenSelectorIsReadable) {
    showAndWait(form);
    for (QComboBox *selector : {form.mlcbb1, form.mlcbb2, form.mlcbb3}) {
        SCOPED_TRACE(qPrintable(selector->objectName()));
        selector->showPopup();
        QAbstractItemView *list = selector->view();
        ASSERT_TRUE(waitFor([&] { return list->isVisible(); }));
        // Row 1 exists in each of the three selectors, the shortest of which has three items.
        const QModelIndex highlighted = list->model()->index(1, 0);
        list->setCurrentIndex(highlighted);
        // Only the rectangle of the highlighted row is grabbed, so the colours of other rows do
        // not enter the count.
        const QImage item = list->viewport()->grab(list->visualRect(highlighted)).toImage();
        // The commonest colour is the highlight; the text must stand out from it.
        QHash<QRgb, int> counts;
        for (int y = 0; y < item.height(); ++y)
            for (int x = 0; x < item.width(); ++x)
                ++counts[item.pixel(x, y)];
        // A colour that was not counted has the value 0, so the first counted colour replaces this
        // start value. On a tie the one met first stays.
        QRgb background = 0;
        for (auto count = counts.cbegin(); count != counts.cend(); ++count)
            if (count.value() > counts.value(background))
                background = count.key();
        // Smoothed edges mix text and background, so the strongest contrast among all colours
        // stands for the text itself. The search starts at 1, the ratio of a colour with itself.
        double best = 1;
        for (auto count = counts.cbegin(); count != counts.cend(); ++count)
            best = qMax(best, contrast(QColor(count.key()), QColor(background)));
        // 4.5 is the WCAG minimum for text of normal size.
        EXPECT_GE(best, 4.5) << "highlight " << qPrintable(QColor(background).name());
        EXPECT_NE(QColor(background), QColor(Qt::white)) << "the highlighted item stands out from the list";
        selector->hidePopup();
    }
}

TEST_F(MainWindowTest, theMaxTasksSelectorOpensWithTenRowsInView) {
    showAndWait(form);
    form.mlcbb1->showPopup();
    QAbstractItemView *list = form.mlcbb1->view();
    ASSERT_TRUE(waitFor([&] { return list->isVisible(); }));
    const int row = list->sizeHintForRow(0);
    // One pixel of slack is allowed below ten rows, and an eleventh must not fit. With rows 16
    // pixels high, heights from 159 to 175 pass.
    EXPECT_GE(list->viewport()->height(), 10 * row - 1);
    EXPECT_LT(list->viewport()->height(), 11 * row) << "15 items, 10 in view";
    form.mlcbb1->hidePopup();
}

TEST_F(MainWindowTest, theFolderGroupStretchesWithAWiderWindow) {
    showAndWait(form);
    widen(form, 400);
    // Anchored to the right, the folder group box stretches and its button follows the edge.
    EXPECT_EQ(form.mlskngrpbx1->width(), 277 + 400);
    // The button's x counts from the group box, so it moves by as much as the box widens. The gap
    // on its right stays 11 pixels: 277 - 191 - 75 before, 677 - 591 - 75 after.
    EXPECT_EQ(form.btn2->x(), 191 + 400);
}

// Fills a list with ACount rows of text.
void addRows(QTableWidget *AList, int ACount) {
    // setRowCount() grows or shrinks the list to the exact count, so the function can be called
    // again with another number. Items already there are replaced.
    AList->setRowCount(ACount);
    for (int row = 0; row < ACount; ++row)
        for (int column = 0; column < AList->columnCount(); ++column)
            AList->setItem(row, column, new QTableWidgetItem(QString::number(row + 1)));
}

// The slider's share of its groove, as the bar's style draws it.
double sliderShare(QScrollBar *ABar) {
    // QScrollBar keeps initStyleOption() protected, so the range, step and position are copied by
    // hand; the style works out the slider's length from them. With a page step of 10 and a range
    // of 0 to 20 the share is about 10 / (20 + 10), a third. The bar must have been laid out, or
    // the groove has no height to divide by.
    QStyleOptionSlider option;
    option.initFrom(ABar);
    option.orientation = Qt::Vertical;
    option.minimum = ABar->minimum();
    option.maximum = ABar->maximum();
    option.pageStep = ABar->pageStep();
    option.singleStep = ABar->singleStep();
    option.sliderPosition = ABar->sliderPosition();
    option.sliderValue = ABar->value();
    option.subControls = QStyle::SC_All;
    const QStyle *style = ABar->style();
    const QRect groove =
        style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, ABar);
    const QRect slider =
        style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, ABar);
    return double(slider.height()) / groove.height();
}

TEST_F(MainWindowTest, aScrollBarPagesByTheRowsInViewAndItsSliderShowsTheirShare) {
    showAndWait(form);
    const std::pair<QTableWidget *, QScrollBar *> lists[] = {{form.lv2, form.mlsknscrlbr1},
                                                             {form.lv1, form.mlsknscrlbr2}};
    // A fatal failure inside the lambda leaves only the lambda, so the remaining sizes are still
    // tried.
    const auto check = [&](const char *ASize) {
        for (const auto &[list, bar] : lists) {
            SCOPED_TRACE(qPrintable(QString::fromLatin1(ASize) + " " + list->objectName()));
            // Whole rows only: the division drops a row that is partly in view.
            const int inView = list->viewport()->height() / list->verticalHeader()->defaultSectionSize();
            // Three times the rows in view: the slider takes a third of the groove.
            addRows(list, 3 * inView);
            // The list lays its rows out once the event loop runs.
            ASSERT_TRUE(waitFor([&] { return bar->isVisible() && bar->maximum() >= 2 * inView - 1; }));
            EXPECT_EQ(bar->pageStep(), inView);
            bar->setValue(0);
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            // Rows count from 0, so rows 0 to inView - 1 were in view and row inView must now be
            // at the top edge.
            EXPECT_EQ(list->rowAt(0), inView) << "one page down shows the row after the last one in view";
            bar->setValue(0);
            EXPECT_NEAR(sliderShare(bar), 1.0 / 3, 0.05);
        }
    };
    check("default size");
    // The number of rows in view changes with the window, so the new size must have arrived before
    // check() measures and refills the lists.
    form.resize(150, 110);
    ASSERT_TRUE(waitFor([&] { return form.size() == form.minimumSize(); }));
    check("minimum size");
    form.resize(1920, 1040);
    ASSERT_TRUE(waitFor([&] { return form.size() == QSize(1920, 1040); }));
    check("large");
}

TEST_F(MainWindowTest, onALargeScreenTheListsShareTheHeightAndSelectorsKeepTheirContentWidth) {
    showAndWait(form);
    const int trackListHeight = form.lv2->height(), downloadListHeight = form.lv1->height();
    const QSize large(1920, 1040);
    form.resize(large);
    ASSERT_TRUE(waitFor([&] { return form.size() == large; }));
    // 1040 - 621 = 419 pixels to share out. The download list must gain at least 209 and the track
    // list at least 139.
    const int extra = large.height() - 621;
    EXPECT_GE(form.lv1->height() - downloadListHeight, extra / 2) << "the download list takes half or more";
    EXPECT_GE(form.lv2->height() - trackListHeight, extra / 3) << "the track list grows as well";
    // The gains must add up exactly, so no other part of the window may grow in height.
    EXPECT_EQ(form.lv1->height() - downloadListHeight + form.lv2->height() - trackListHeight, extra);
    for (QComboBox *selector : {form.mlcbb1, form.mlcbb2, form.mlcbb3}) {
        SCOPED_TRACE(qPrintable(selector->objectName()));
        // Between its minimum and its preferred width, a selector neither cuts its content nor
        // stretches into the free space.
        EXPECT_LE(selector->width(), selector->sizeHint().width());
        EXPECT_GE(selector->width(), selector->minimumSizeHint().width());
    }
    EXPECT_LT(form.mlcbb3->width(), 400);
    // With room, the priority selector shows its whole text: each item fits where the closed box draws it.
    QStyleOptionComboBox option;
    option.initFrom(form.mlcbb3);
    option.editable = false;
    option.frame = true;
    // The edit field is the part of the closed box left for text, without the arrow and the frame.
    const QRect textRoom = form.mlcbb3->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                                QStyle::SC_ComboBoxEditField, form.mlcbb3);
    for (int index = 0; index < form.mlcbb3->count(); ++index)
        EXPECT_LE(form.mlcbb3->fontMetrics().horizontalAdvance(form.mlcbb3->itemText(index)),
                  textRoom.width())
            << index;
    SCOPED_TRACE("large size");
    expectWholeSeparateControls(&form);
}

TEST_F(MainWindowTest, theMaximiseButtonShowsTheRestoreFormWhileTheWindowIsMaximised) {
    showAndWait(form);
    auto *maximize = form.findChild<QToolButton *>("maximizeButton");
    // QIcon cannot be compared directly, so the glyph is drawn at a fixed size and its pixels are
    // kept as the reference for both later comparisons.
    const QImage normalGlyph = maximize->icon().pixmap(12).toImage();
    EXPECT_EQ(maximize->accessibleName(), "最大化");
    form.showMaximized();
    // The state may change only after the event loop has run, so the button is not read before the
    // window reports it.
    ASSERT_TRUE(waitFor([&] { return form.isMaximized(); }));
    EXPECT_EQ(maximize->accessibleName(), "还原");
    EXPECT_EQ(maximize->toolTip(), "还原");
    EXPECT_NE(maximize->icon().pixmap(12).toImage(), normalGlyph);
    form.showNormal();
    ASSERT_TRUE(waitFor([&] { return !form.isMaximized(); }));
    EXPECT_EQ(maximize->accessibleName(), "最大化");
    // Going back must bring the very same picture, not merely one that differs from the restore
    // glyph.
    EXPECT_EQ(maximize->icon().pixmap(12).toImage(), normalGlyph);
}

} // namespace
