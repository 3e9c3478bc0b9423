/*
 * Checks the skinned message box: its button texts, its default button, what Enter and Escape
 * answer, and how caption, text and icon appear. The keyboard tests open a box with show(), which
 * returns at once, so they can send a key and read Answer() straight afterwards. The last test
 * goes through the blocking MlSkinMessageBox call instead, and needs a ModalAnswerer to press a
 * button from inside the modal loop.
 */
#include "app/modalAnswerer.h"
#include "app/qtPrinters.h"
#include "app/uMlSkinMessageBox.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

QStringList buttonTexts(const TMlSkinMessageBox &ABox) {
    QStringList texts;
    // Siblings are found in the order they were added to their parent, so comparing the lists
    // checks the order of the buttons as well as their texts.
    for (const QPushButton *button : ABox.findChildren<QPushButton *>())
        texts << button->text();
    return texts;
}

void pressEscape(TMlSkinMessageBox &ABox) {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers synchronously: the box has handled the key by the time this returns.
    QCoreApplication::sendEvent(&ABox, &escape);
}

TEST(MlSkinMessageBoxTest, buttonSetsShowTheirChineseTexts) {
    // An empty button set, 0, must still give one button, the same as smbOK.
    const std::pair<TMlSkinMsgButtons, QStringList> cases[] = {
        {0, {"确定"}},
        {smbOK, {"确定"}},
        {smbYes | smbNo, {"是", "否"}},
        {smbYes | smbNo | smbCancel, {"是", "否", "取消"}},
        {smbOK | smbCancel, {"确定", "取消"}},
        {smbAbort | smbRetry | smbIgnore, {"中止", "重试", "忽略"}},
    };
    for (const auto &[buttons, texts] : cases) {
        TMlSkinMessageBox box("提示", "text", smiNone, buttons);
        EXPECT_EQ(buttonTexts(box), texts) << buttons;
    }
}

TEST(MlSkinMessageBoxTest, yesIsTheDefaultAndEscapeAnswersNo) {
    TMlSkinMessageBox box("确认", "退出吗？", smiQuestion, smbYes | smbNo);
    EXPECT_TRUE(box.Button(smbYes)->isDefault());
    EXPECT_FALSE(box.Button(smbNo)->isDefault());
    box.show();
    pressEscape(box);
    EXPECT_EQ(box.Answer(), smbNo);
    EXPECT_EQ(box.result(), smbNo);
    EXPECT_FALSE(box.isVisible());
}

TEST(MlSkinMessageBoxTest, aNamedDefaultButtonIsTheOneEnterPresses) {
    for (const TMlSkinMsgButton chosen : {smbYes, smbNo}) {
        TMlSkinMessageBox box("感谢使用", "真的要关闭吗？", smiQuestion, smbYes | smbNo, nullptr, chosen);
        EXPECT_TRUE(box.Button(chosen)->isDefault()) << chosen;
        EXPECT_FALSE(box.Button(chosen == smbYes ? smbNo : smbYes)->isDefault()) << chosen;
        box.show();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // A real key press goes to the focused widget; the box itself is the fallback when nothing
        // has focus.
        QCoreApplication::sendEvent(box.focusWidget() ? box.focusWidget() : &box, &enter);
        EXPECT_EQ(box.Answer(), chosen);
        EXPECT_FALSE(box.isVisible());
    }
}

TEST(MlSkinMessageBoxTest, escapeAnswersCancelFirstAndIsIgnoredWithoutAnEscapeButton) {
    TMlSkinMessageBox withCancel("c", "t", smiNone, smbYes | smbNo | smbCancel);
    withCancel.show();
    pressEscape(withCancel);
    EXPECT_EQ(withCancel.Answer(), smbCancel);

    // This set has neither a No nor a Cancel button, so Escape has nothing to answer and must
    // leave the box open.
    TMlSkinMessageBox retry("c", "t", smiError, smbAbort | smbRetry | smbIgnore);
    retry.show();
    pressEscape(retry);
    EXPECT_TRUE(retry.isVisible());
}

TEST(MlSkinMessageBoxTest, isModalOnTopAndShowsCaptionTextAndIcon) {
    const std::pair<TMlSkinMsgIcon, bool> icons[] = {
        {smiNone, false}, {smiInformation, true}, {smiError, true}, {smiSuccess, true}, {smiQuestion, true}};
    for (const auto &[icon, shown] : icons) {
        TMlSkinMessageBox box("提示", "解析完成！", icon, smbOK);
        EXPECT_TRUE(box.isModal());
        EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(box.Caption(), "提示");
        EXPECT_EQ(box.Text(), "解析完成！");
        const QLabel *picture = box.findChild<QLabel *>("iconLabel");
        // The box is never shown here, so isVisible() would be false for every icon; isHidden()
        // tells whether the label itself was hidden.
        EXPECT_EQ(!picture->isHidden(), shown) << icon;
        EXPECT_EQ(!picture->pixmap().isNull(), shown) << icon;
    }
}

TEST(MlSkinMessageBoxTest, returnsTheButtonPressed) {
    for (const TMlSkinMsgButton pressed : {smbYes, smbNo}) {
        // Must exist before the blocking call below. A new one for each pass also starts with no
        // recorded messages.
        ModalAnswerer answerer(pressed);
        EXPECT_EQ(MlSkinMessageBox("确认", "继续吗？", smiQuestion, smbYes | smbNo), pressed);
        ASSERT_EQ(answerer.messages().size(), 1);
        EXPECT_EQ(answerer.messages().first().icon, smiQuestion);
    }
}

} // namespace
