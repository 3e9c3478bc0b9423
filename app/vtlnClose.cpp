// Closing the window: the question while downloads run, the stop and wait, and the removal of the files of
// every download still listed that did not succeed.

#include "vtln.h"

#include "uMlSkinMessageBox.h"

#include "album/downloadClosing.h"

#include <QCloseEvent>

void TForm1::closeEvent(QCloseEvent *AEvent) {
    // A command waiting for downloads to end still works on its rows: the window closes once it returns.
    if (FWaitDepth > 0) {
        FCloseRequested = true;
        AEvent->ignore();
        return;
    }
    bool canClose = true;
    FormCloseQuery(this, canClose);
    canClose ? AEvent->accept() : AEvent->ignore();
}

void TForm1::FormCloseQuery(QObject *, bool &CanClose) {
    if (clMdloader1.IsBusy()) {
        // "Yes" deletes the unfinished files: a hasty Enter must not.
        const TMlSkinMsgButton answer =
            MlSkinMessageBox(QStringLiteral("感谢使用"),
                             QStringLiteral("正在下载音频，真的要关闭吗？\r\n本工具不保存任何下载记录！！！"),
                             smiQuestion, smbYes | smbNo, this, smbNo);
        if (answer == smbNo) {
            CanClose = false;
            return;
        }
    }
    CloseDownloads(clMdloader1,
                   [this](const std::function<bool()> &ACondition) { WaitDispatching(ACondition); });
}
