#pragma once
// TForm1: the tool's one window. The album query fills the track list lv2; the download list lv1 with its
// settings and menus is driven by the download manager.

#include "httpkit/clHttp.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollBar;
class QTableWidget;
class QTimer;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget *AParent = nullptr);

    // Always ends with "/"; mirrored in mledt2.
    QString DownloadFolder;

    QFrame *mlpnl1, *mlpnl2, *mlpnl3, *mlpnl4;
    QLabel *mllbl1, *mllbl2, *mllbl3, *mllbl5, *MlSkinLabel1, *DownSpeed;
    QLineEdit *mledt1, *mledt2;
    QPushButton *btn1, *btn2;
    QCheckBox *mlsknchckbx1;
    QGroupBox *mlskngrpbx1;
    QComboBox *mlcbb1, *mlcbb2, *mlcbb3;
    QTableWidget *lv1, *lv2;
    QScrollBar *mlsknscrlbr1, *mlsknscrlbr2;
    QMenu *pm1, *pm2;
    QTimer *tmr1;
    TclHttp clhtp1;

    void FormCreate();
    void FormResize();
    void btn1Click();
    void btn2Click() {}
    void N1Click() {}
    void N2Click() {}
    void N3Click() {}
    void N4Click() {}
    void N5Click() {}
    void N6Click() {}
    void N7Click() {}
    void N8Click() {}
    void lv1DblClick() {}
    void mlcbb1Change() {}
    void mlcbb2Change() {}
    void mlcbb3Change() {}
    void tmr1Timer() {}

protected:
    void resizeEvent(QResizeEvent *AEvent) override;

private:
    void createTopPanel();
    void createTrackList();
    void createDownloadArea();
    void createMenus();

    // Album listing steps. HttpGetText gives empty text on any failure; the readers throw EAlbumReplyError
    // on a reply of the wrong shape.
    QString HttpGetText(const QString &AURL);
    qint32 ReadTotalCount(const QString &AReply);
    void AddTrackRows(const QString &AReply);
    void NumberTrackRows();
};
