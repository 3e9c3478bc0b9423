/*
 * Drives the folder dialog through SelectFolder and through the window's btn2Click, both of which
 * return only after the dialog has closed. A test therefore registers its action with
 * onFolderDialog first and opens the dialog second; a timer then finds the dialog from within its
 * own event loop and accepts or rejects it. The Chinese translations are installed once for the
 * suite, while each test has its own temporary folder.
 */
#include "app/MySelectFolder.h"
#include "app/qtPrinters.h"
#include "app/qtTranslations.h"
#include "app/vtln.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Acts on the folder dialog from inside its own event loop, once it is shown.
void onFolderDialog(const std::function<void(QFileDialog *)> &AAction) {
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, AAction] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            // deleteLater, because the timer is still emitting and owns the running lambda. It is
            // stopped before the action, so an event loop inside the action cannot trigger it
            // again.
            poll->deleteLater();
            poll->stop();
            AAction(dialog);
        }
    });
    poll->start(10);
}

QStringList buttonTexts(const QFileDialog *ADialog) {
    QStringList texts;
    for (const QPushButton *button : ADialog->findChildren<QPushButton *>())
        texts << button->text();
    return texts;
}

class SelectFolderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { translated = InstallQtChineseTranslations(*qApp); }
    static inline bool translated = false;
    QTemporaryDir folder;
};

TEST_F(SelectFolderTest, theChosenFolderEndsWithASlashAndTheDialogSpeaksChinese) {
    ASSERT_TRUE(translated) << "Qt's translations (qt6-translations-l10n) are installed by the set-up";
    QStringList texts;
    QString openedIn;
    const QString chosen = folder.path() + "/sub";
    ASSERT_TRUE(QDir().mkdir(chosen));
    onFolderDialog([&](QFileDialog *ADialog) {
        texts = buttonTexts(ADialog);
        openedIn = ADialog->directory().absolutePath();
        ADialog->setDirectory(chosen);
        // accept() is protected in QFileDialog, so it is invoked by name as a slot.
        QMetaObject::invokeMethod(ADialog, "accept");
    });
    EXPECT_EQ(SelectFolder(folder.path() + u'/'), chosen + u'/');
    EXPECT_EQ(openedIn, folder.path());
    EXPECT_TRUE(texts.contains(QStringLiteral("取消"))) << qPrintable(texts.join(", "));
}

TEST_F(SelectFolderTest, theRootKeepsItsOneSlashAndCancellingChangesNothing) {
    onFolderDialog([](QFileDialog *ADialog) {
        ADialog->setDirectory(QStringLiteral("/"));
        QMetaObject::invokeMethod(ADialog, "accept");
    });
    // The root already ends with a slash; adding another would give "//".
    EXPECT_EQ(SelectFolder(folder.path()), "/");

    TForm1 form;
    const QString before = form.DownloadFolder;
    // The earlier timer is gone after its one dialog, so each opening needs its own registration.
    onFolderDialog([](QFileDialog *ADialog) { ADialog->reject(); });
    form.btn2Click();
    EXPECT_EQ(form.DownloadFolder, before);

    onFolderDialog([&](QFileDialog *ADialog) {
        ADialog->setDirectory(folder.path());
        QMetaObject::invokeMethod(ADialog, "accept");
    });
    form.btn2Click();
    EXPECT_EQ(form.DownloadFolder, folder.path() + u'/');
    EXPECT_EQ(form.mledt2->text(), form.DownloadFolder);
}

} // namespace
