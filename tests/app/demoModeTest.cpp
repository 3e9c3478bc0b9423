// Demo mode: the window's command line that asks for it, and the notice it shows for the whole run.

#include "app/vtln.h"
#include "app/windowArguments.h"

#include <QLabel>
#include <QStatusBar>

#include <gtest/gtest.h>

namespace {

// An error is matched only by the word it must contain, and the demo flag is compared only in
// cases without one. An override without a scheme is an error even when demo mode is not asked
// for.
TEST(WindowArgumentsTest, demoNeedsAnOverrideAndNoArgumentOrOverrideIsGuessed) {
    struct Case {
        QStringList arguments;
        const char *override; // nullptr: unset
        bool demo;
        const char *errorNames; // empty: no error
    };
    const Case cases[] = {
        {{}, nullptr, false, ""},
        {{}, "http://127.0.0.1:8123", false, ""},
        {{"--demo"}, "http://127.0.0.1:8123", true, ""},
        {{"--demo"}, nullptr, true, "VORTLANE_API_BASE"},
        {{"--demo"}, "127.0.0.1:8123", true, "127.0.0.1:8123"},
        {{}, "127.0.0.1:8123", false, "127.0.0.1:8123"},
        {{"--live"}, nullptr, false, "--live"},
        {{"--demo", "6233693"}, "http://127.0.0.1:8123", true, "6233693"},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.arguments.join(u' ').toStdString() +
                     " VORTLANE_API_BASE=" + (testCase.override ? testCase.override : "(unset)"));
        // The variable has to be in place before the arguments are read, and unset where the case
        // says so, or the value of the previous case would remain.
        if (testCase.override)
            qputenv("VORTLANE_API_BASE", testCase.override);
        else
            qunsetenv("VORTLANE_API_BASE");
        const TWindowArguments read = ReadWindowArguments(testCase.arguments);
        if (*testCase.errorNames) {
            EXPECT_TRUE(read.error.contains(QString::fromUtf8(testCase.errorNames)))
                << read.error.toStdString();
        } else {
            EXPECT_TRUE(read.error.isEmpty()) << read.error.toStdString();
            EXPECT_EQ(read.demo, testCase.demo);
        }
    }
    // The environment belongs to the whole process, so the last case must not reach the tests that
    // run after this one.
    qunsetenv("VORTLANE_API_BASE");
}

TEST(DemoModeNoticeTest, theStatusLineSaysDemoModeEvenWhileItShowsAFailure) {
    // A form without the ShowDemoMode call shows that the notice is not simply part of each
    // window.
    TForm1 plain;
    EXPECT_EQ(plain.findChild<QLabel *>("demoModeNotice"), nullptr);

    TForm1 form;
    form.ShowDemoMode();
    // A widget counts as visible only when its window is shown, so the checks below need this
    // call.
    form.show();
    auto *notice = form.findChild<QLabel *>("demoModeNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("演示模式：专辑来自本机演示服务器"));
    EXPECT_TRUE(notice->isVisible());
    // A temporary message hides the ordinary widgets of a status line, never its permanent ones.
    form.findChild<QStatusBar *>("statusLine")->showMessage(QStringLiteral("“1 第1集”下载失败：HTTP 404"));
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(form.DownSpeed->isVisible());
}

} // namespace
