// A user without a mouse: every step from the keyboard alone, keys typed where the keyboard is.

#include "app/keyboard.h"
#include "app/qtPrinters.h"
#include "app/vtln.h"
#include "app/waitFor.h"
#include "demoAlbumServer.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr int longWaitMs = 120000;

class KeyboardWalkTest : public ::testing::Test {
protected:
    KeyboardWalkTest() {
        demo.start();
        qputenv("VORTLANE_API_BASE", QByteArray::fromStdString(demo.baseUrl()));
        form.DownloadFolder = folder.path() + u'/';
    }
    ~KeyboardWalkTest() override {
        form.clMdloader1.Stop();
        waitFor([&] { return !form.clMdloader1.IsBusy(); }, longWaitMs);
        qunsetenv("VORTLANE_API_BASE");
    }
    void SetUp() override {
        form.show();
        ASSERT_TRUE(takesTheKeyboard());
    }

    // As the desktop does when a message box or menu closes.
    bool takesTheKeyboard() {
        form.activateWindow();
        return QTest::qWaitForWindowActive(&form) &&
               waitFor([&] { return QApplication::activeWindow() == &form && QApplication::focusWidget(); });
    }
    QString focused() const {
        const QWidget *widget = QApplication::focusWidget();
        return widget ? widget->objectName() : QStringLiteral("(none)");
    }
    void typeText(const QString &AText) { QTest::keyClicks(keyboardTarget(), AText); }
    QStringList symbols() const {
        QStringList texts;
        for (int row = 0; row < form.lv1->rowCount(); ++row)
            texts << form.lv1->item(row, 0)->text();
        return texts;
    }

    DemoAlbumServer demo;
    QTemporaryDir folder;
    // Every message box is answered with Enter: its default button.
    KeyAnswerer enter{{Qt::Key_Return}};
    TForm1 form;
};

TEST_F(KeyboardWalkTest, listDownloadPauseReachEverySelectorAndCloseAnsweringNo) {
    // The album box has the keyboard from the start: a new ID and Enter list the album.
    ASSERT_EQ(focused(), "mledt1");
    press(Qt::Key_A, Qt::ControlModifier);
    typeText("1000004");
    press(Qt::Key_Return);
    ASSERT_EQ(form.lv2->rowCount(), 6);
    ASSERT_EQ(enter.answered.size(), 1);
    EXPECT_EQ(enter.answered.first().first, "解析完成！共列出6首音频。");
    ASSERT_TRUE(takesTheKeyboard());

    // Tab to the track list; its menu from the Menu key; "下载全部音频".
    for (const char *next : {"btn1", "mlsknchckbx1", "mledt2", "btn2", "lv2"}) {
        press(Qt::Key_Tab);
        ASSERT_EQ(focused(), next);
    }
    press(Qt::Key_Menu);
    ASSERT_TRUE(waitFor([&] { return form.pm1->isVisible(); }));
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    ASSERT_NE(form.pm1->activeAction(), nullptr);
    EXPECT_EQ(form.pm1->activeAction()->text(), "下载全部音频");
    press(Qt::Key_Return);
    ASSERT_EQ(form.lv1->rowCount(), 6);
    ASSERT_TRUE(waitFor([&] { return symbols().first() == "►"; }, longWaitMs));
    // The offscreen platform gives the closed menu's activation back to nobody; a desktop to the window.
    ASSERT_TRUE(takesTheKeyboard());
    ASSERT_EQ(focused(), "lv2");

    // Every selector is reached and works from the keyboard.
    for (QComboBox *selector : {form.mlcbb1, form.mlcbb2, form.mlcbb3}) {
        press(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), selector);
    }
    press(Qt::Key_Down);
    EXPECT_EQ(form.mlcbb3->currentIndex(), 2);
    press(Qt::Key_Up);
    EXPECT_EQ(form.mlcbb3->currentIndex(), 1);

    // The download list: Enter pauses the first row.
    press(Qt::Key_Tab);
    ASSERT_EQ(focused(), "lv1");
    form.lv1->scrollToTop();
    press(Qt::Key_Home);
    ASSERT_TRUE(waitFor([&] { return symbols().first() == "►"; }, longWaitMs));
    press(Qt::Key_Return);
    EXPECT_EQ(symbols().first(), "‖");

    // On to the title bar's close button; the question's default answer keeps everything.
    for (const char *next : {"minimizeButton", "maximizeButton", "closeButton"}) {
        press(Qt::Key_Tab);
        ASSERT_EQ(focused(), next);
    }
    press(Qt::Key_Space);
    ASSERT_EQ(enter.answered.size(), 2);
    EXPECT_EQ(enter.answered.last().second, smbNo);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.clMdloader1.IsBusy());
    EXPECT_EQ(form.lv1->rowCount(), 6);
    EXPECT_EQ(symbols().first(), "‖");
}

TEST_F(KeyboardWalkTest, enterAndSpaceOnTheFocusedParseButtonListTheAlbum) {
    form.mledt1->setText("1000003");
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        form.lv2->setRowCount(0);
        ASSERT_TRUE(takesTheKeyboard());
        form.btn1->setFocus(Qt::TabFocusReason);
        press(key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(form.lv2->rowCount(), 3);
    }
    EXPECT_EQ(enter.answered.size(), 3);
}

} // namespace
