/*
 * Gives a top-level widget the skin: a property that the style sheet selects on, the frameless
 * flag, a font and the sheet itself. The font is looked for before it is asked for by name, once
 * per process. The sheet's selectors rely on class names, object names and properties, so those
 * must change together with it.
 */
#include "MlSkinStyle.h"

#include <QFont>
#include <QFontDatabase>
#include <QWidget>

namespace {

// The focus rules come late because at equal specificity the later rule wins. A plain push button
// has a 1px border and 2px padding at the top, with focus 2px and 1px: 3px both times, so its text
// stays put.
const char *const skinStyleSheet = R"(
*[mlSkinWindow="true"] { background: #eef3f8; border: 1px solid #2f5f8f; }
MlSkinTitleBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3f7fbf, stop:1 #2f5f8f); }
MlSkinTitleBar QLabel { color: white; font-weight: bold; }
MlSkinTitleBar QToolButton { color: white; border: none; min-width: 26px; min-height: 20px; }
MlSkinTitleBar QToolButton:hover { background: #5a94cf; }
MlSkinTitleBar QToolButton#closeButton:hover { background: #d9534f; }
QFrame[mlSkinPanel="true"] { background: #eef3f8; border: 1px solid #c5d3e2; }
QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #dce7f2);
              border: 1px solid #7f9db9; border-radius: 3px; padding: 2px 8px; }
QPushButton:hover { border-color: #3f7fbf; }
QPushButton:default { border: 2px solid #3f7fbf; }
QPushButton:disabled { color: #9aa8b6; border-color: #c5d3e2; }
QLineEdit, QComboBox { background: white; border: 1px solid #7f9db9; padding: 1px 3px; }
/* A list of at most 10 rows under the box, as the selectors are designed, not a menu over it. */
QComboBox { combobox-popup: 0; }
QLineEdit:read-only { background: #f4f7fa; }
QComboBox QAbstractItemView { background: white; color: black; border: 1px solid #7f9db9; }
QComboBox QAbstractItemView::item { border: none; padding: 1px 3px; }
QComboBox QAbstractItemView::item:selected { background: #2f5f8f; color: white; }
QGroupBox { border: 1px solid #a9bfd6; margin-top: 8px; }
QGroupBox::title { subcontrol-origin: margin; left: 0px; padding: 0px; color: #2f5f8f; }
QTableWidget { background: white; gridline-color: #d3dde8; selection-background-color: #3f7fbf;
               selection-color: white; border: 1px solid #a9bfd6; }
QHeaderView::section { background: #dce7f2; border: none; border-right: 1px solid #a9bfd6;
                       border-bottom: 1px solid #a9bfd6; padding: 2px 4px; }
QMenu { background: white; border: 1px solid #7f9db9; }
QMenu::item { padding: 4px 20px; }
QMenu::item:selected { background: #3f7fbf; color: white; }
/* The control that has the keyboard shows it: a thicker orange edge, the content not moved. */
QPushButton:focus { border: 2px solid #d46b08; padding: 1px 7px; }
QLineEdit:focus, QComboBox:focus { border: 2px solid #d46b08; padding: 0px 2px; }
QTableWidget:focus { border: 2px solid #d46b08; }
QCheckBox:focus { background: #fde3c4; }
MlSkinTitleBar QToolButton:focus { background: #5a94cf; border: 1px solid #ffd591; }
)";

} // namespace

namespace {

// Tahoma where the system has none of its own: Debian's Wine fonts carry a compatible one outside the
// folders that the font configuration searches.
void ensureTahoma() {
    // The static's initializer runs once, so later windows skip the lookup. A failed load is
    // remembered too and not tried again.
    static const bool available = [] {
        if (QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
            return true;
        return QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")) >= 0;
    }();
    (void)available;
}

} // namespace

void ApplyMlSkin(QWidget *AWindow) {
    ensureTahoma();
    // Set before the style sheet, since a property changed after a widget was styled does not
    // restyle it by itself.
    AWindow->setProperty("mlSkinWindow", true);
    AWindow->setAttribute(Qt::WA_StyledBackground);
    // Changing this flag hides a window that is already visible, so the caller has to show it
    // afterwards.
    AWindow->setWindowFlag(Qt::FramelessWindowHint);
    QFont font;
    // Chinese text in the Simplified Chinese forms of the CJK font rather than whichever the system picks.
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Noto Sans CJK SC")});
    // Pixels rather than points keep the text in proportion to the sheet's px sizes whatever the
    // screen's logical DPI.
    font.setPixelSize(11);
    AWindow->setFont(font);
    // Read as Latin-1: keep the sheet to ASCII, or other characters come out garbled.
    AWindow->setStyleSheet(QString::fromLatin1(skinStyleSheet));
}
