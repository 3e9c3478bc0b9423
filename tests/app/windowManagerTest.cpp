// Maximise and restore through the skinned title bar, under a real window manager on an X display (for
// example openbox on Xvfb: scripts/screenshots.sh runs this program so). Elsewhere the test is skipped:
// without a window manager nobody carries out a maximise.

#include "app/MlSkinTitleBar.h"
#include "app/vtln.h"
#include "app/waitFor.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// Whether a window manager that follows the freedesktop.org hints runs on this X display.
bool windowManagerRuns() {
    if (QGuiApplication::platformName() != "xcb")
        return false;
    QProcess probe;
    probe.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
    return probe.waitForFinished(10000) && probe.exitCode() == 0 &&
           probe.readAllStandardOutput().contains("window id");
}

class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!windowManagerRuns())
            GTEST_SKIP()
                << "needs a window manager on an X display (QT_QPA_PLATFORM=xcb, e.g. openbox on Xvfb; "
                   "scripts/screenshots.sh runs this test so)";
        form.show();
        ASSERT_TRUE(waitFor([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }));
        titleBar = form.findChild<MlSkinTitleBar *>();
        ASSERT_NE(titleBar, nullptr);
    }

    bool fillsTheScreen() const {
        return form.isMaximized() && form.frameGeometry() == form.screen()->availableGeometry();
    }
    bool backTo(const QSize &ASize) const { return !form.isMaximized() && form.size() == ASize; }

    TForm1 form;
    MlSkinTitleBar *titleBar = nullptr;
};

TEST_F(WindowManagerTest, theMaximiseButtonMaximisesAndRestores) {
    const QSize normal = form.size();
    auto *maximize = titleBar->findChild<QToolButton *>("maximizeButton");
    QTest::mouseClick(maximize, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return fillsTheScreen(); })) << form.width() << "x" << form.height();
    QTest::mouseClick(maximize, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return backTo(normal); })) << form.width() << "x" << form.height();
}

TEST_F(WindowManagerTest, aDoubleClickOnTheTitleMaximisesAndRestores) {
    const QSize normal = form.size();
    const QPoint onTheTitle(titleBar->width() / 2, titleBar->height() / 2);
    QTest::mouseDClick(titleBar, Qt::LeftButton, {}, onTheTitle);
    ASSERT_TRUE(waitFor([&] { return fillsTheScreen(); })) << form.width() << "x" << form.height();
    QTest::mouseDClick(titleBar, Qt::LeftButton, {}, onTheTitle);
    EXPECT_TRUE(waitFor([&] { return backTo(normal); })) << form.width() << "x" << form.height();
}

} // namespace
