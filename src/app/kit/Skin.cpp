/*
 * Holds the program's one look as a Qt style sheet built into the code and applies it to the whole
 * application. TSkinStore hands out that sheet. TSkinData installs it on qApp when a store is set,
 * and looks up skin texts with a fallback. TSkinForm sets the title-bar flags and fixed size of
 * the one window it is parented to. The sheet is made once and shared by reference, so every store
 * returns the same text.
 */
#include "app/kit/Skin.h"

#include <QApplication>

namespace kelvane::kit {
namespace {

// Gunmetal surfaces with a faint top-down sheen. Text colours set by the
// program (yellow names, white links, red sizes) come from the controls'
// palettes, so no rule here sets the colour of plain labels or edit boxes;
// the surfaces are dark enough for all three to read well.
const QString& MetalDarkSheet() {
  // Type selectors name a class with its namespaces joined by "--" instead of "::", which is how
  // Qt style sheets match namespaced classes. Selectors such as [framed="true"] or
  // [resultPanel="true"] match a dynamic property as it was when the widget was polished, so
  // setting the property later changes nothing until the widget is repolished. The static is built
  // once, on the first call, even if threads race to make that call.
  static const QString sheet = QStringLiteral(R"QSS(
kelvane--TMainForm, kelvane--kit--TForm {
  background-color: #3a3d42;
}
kelvane--TMainForm, kelvane--TMainForm QWidget {
  font: 11px "Tahoma", "WenQuanYi Micro Hei";
}
kelvane--TMainForm kelvane--kit--TSkinEdit#Search_Edit {
  font: 14px "Arial", "WenQuanYi Micro Hei";
}
kelvane--kit--TSkinPanel {
  background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1,
                                    stop:0 #4b4f55, stop:0.5 #3c3f44, stop:1 #33363a);
  border: none;
}
kelvane--kit--TSkinPanel[framed="true"] {
  border: 1px solid #1b1c1f;
  border-top-color: #6a6e75;
  border-left-color: #5a5e64;
}
kelvane--kit--TSkinPanel[resultPanel="true"] {
  background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1,
                                    stop:0 #34373c, stop:1 #2a2c30);
  border: none;
  border-bottom: 1px solid #17181a;
  border-top: 1px solid #4e5258;
}
kelvane--kit--TSkinLabel {
  color: #d6d9de;
  background: transparent;
}
kelvane--kit--TPlainLabel {
  background: transparent;
}
kelvane--kit--TSkinEdit {
  border: 1px solid #1a1b1e;
  border-bottom-color: #5d6168;
  border-right-color: #5d6168;
  border-radius: 2px;
  padding: 0px 3px;
  background-color: #f2f3f5;
  selection-background-color: #3d6fb5;
  selection-color: #ffffff;
}
kelvane--kit--TSkinEdit[readOnly="true"] {
  background-color: #1d1f22;
}
kelvane--kit--TSkinButton {
  color: #f0f1f3;
  border: 1px solid #17181b;
  border-top-color: #8a8f97;
  border-radius: 3px;
  padding: 0px 4px;
  background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1,
                                    stop:0 #7a7f86, stop:0.48 #5b5f66,
                                    stop:0.52 #4d5157, stop:1 #3f4248);
}
kelvane--kit--TSkinButton:hover {
  background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1,
                                    stop:0 #8c919a, stop:0.48 #6a6f77,
                                    stop:0.52 #5b6067, stop:1 #4a4e55);
}
kelvane--kit--TSkinButton:pressed {
  background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1,
                                    stop:0 #36393e, stop:1 #4f535a);
}
kelvane--kit--TSkinButton:disabled {
  color: #8b8f96;
  border-top-color: #5d6168;
  background-color: #45484d;
}
kelvane--kit--TSkinRadioGroup, kelvane--kit--TSkinRadioGroup QRadioButton {
  color: #ffffff;
  background: transparent;
}
kelvane--kit--TSkinRadioGroup QRadioButton::indicator {
  width: 9px;
  height: 9px;
  border: 1px solid #17181b;
  border-radius: 5px;
  background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2a2c30, stop:1 #5b5f66);
}
kelvane--kit--TSkinRadioGroup QRadioButton::indicator:checked {
  background-color: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.4, fy:0.4,
                                    stop:0 #ffffff, stop:0.45 #9bbbe6, stop:0.55 #3d6fb5,
                                    stop:1 #2a2c30);
}
kelvane--kit--TSkinPanel#ContentPanel, kelvane--kit--TSkinScrollBox {
  background-color: #2b2d31;
  border: none;
}
kelvane--kit--TSkinScrollBar {
  background-color: #2b2d31;
  border: 1px solid #1b1c1f;
  width: 19px;
  margin: 19px 0px 19px 0px;
}
kelvane--kit--TSkinScrollBar::handle:vertical {
  background-color: qlineargradient(x1:0, y1:0, x2:1, y2:0,
                                    stop:0 #7a7f86, stop:1 #4d5157);
  border: 1px solid #17181b;
  border-radius: 2px;
  min-height: 16px;
}
kelvane--kit--TSkinScrollBar::add-line:vertical, kelvane--kit--TSkinScrollBar::sub-line:vertical {
  background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1,
                                    stop:0 #6a6f76, stop:1 #43464c);
  border: 1px solid #17181b;
  height: 17px;
  subcontrol-origin: margin;
}
kelvane--kit--TSkinScrollBar::sub-line:vertical { subcontrol-position: top; }
kelvane--kit--TSkinScrollBar::add-line:vertical { subcontrol-position: bottom; }
kelvane--kit--TSkinScrollBar::up-arrow:vertical, kelvane--kit--TSkinScrollBar::down-arrow:vertical {
  width: 5px;
  height: 5px;
  background: #d6d9de;
}
kelvane--kit--TSkinScrollBar::add-page:vertical, kelvane--kit--TSkinScrollBar::sub-page:vertical {
  background: none;
}
kelvane--kit--TSkinStatusBar {
  background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1,
                                    stop:0 #45484d, stop:1 #2f3135);
  border-top: 1px solid #1b1c1f;
}
kelvane--kit--TSkinStatusPanel {
  color: #e4e6ea;
  background: transparent;
  padding-left: 3px;
}
kelvane--kit--TSkinStatusBar QProgressBar {
  border: 1px solid #17181b;
  border-radius: 2px;
  background-color: #232529;
  color: #e4e6ea;
  text-align: center;
}
kelvane--kit--TSkinStatusBar QProgressBar::chunk {
  background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1,
                                    stop:0 #7fa7d9, stop:1 #3d6fb5);
}
QMessageBox {
  background-color: #3a3d42;
}
QMessageBox QLabel {
  color: #f0f1f3;
}
QMessageBox QPushButton {
  color: #f0f1f3;
  min-width: 64px;
  min-height: 22px;
  border: 1px solid #17181b;
  border-top-color: #8a8f97;
  border-radius: 3px;
  background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1,
                                    stop:0 #7a7f86, stop:0.48 #5b5f66,
                                    stop:0.52 #4d5157, stop:1 #3f4248);
}
QMessageBox QPushButton:focus {
  border-color: #9bbbe6;
}
QMenu {
  color: #f0f1f3;
  background-color: #35383d;
  border: 1px solid #17181b;
}
QMenu::item {
  padding: 3px 22px 3px 18px;
}
QMenu::item:selected {
  background-color: #3d6fb5;
}
QMenu::item:disabled {
  color: #7d8188;
}
QMenu::separator {
  height: 1px;
  background: #5a5e64;
  margin: 3px 4px;
}
QToolTip {
  color: #f0f1f3;
  background-color: #35383d;
  border: 1px solid #17181b;
}
)QSS");
  // Returned by reference: the static lives to the end of the program, so callers may keep the
  // reference.
  return sheet;
}

}  // namespace

TSkinStore::TSkinStore(QObject* owner) : QObject(owner) {}

// Every store gives the same sheet object, so when a second store is installed the comparison in
// SetSkinStore finds the sheet already set.
const QString& TSkinStore::StyleSheet() const {
  return MetalDarkSheet();
}

TSkinString::TSkinString(QObject* owner) : QObject(owner) {}

TSkinData::TSkinData(QObject* owner) : QObject(owner) {}

// Keeps the store even when it is null; a null store leaves the application's current sheet in
// place rather than clearing it.
void TSkinData::SetSkinStore(TSkinStore* store) {
  store_ = store;
  // The skin is program-wide: notices and menus are windows of their own
  // and must wear it too. Setting the same sheet again would repolish every
  // widget for nothing.
  if (store_ != nullptr && qApp != nullptr && qApp->styleSheet() != store_->StyleSheet()) {
    // Skipped while no QApplication exists yet, and nothing here retries. A store set before the
    // application is made therefore takes effect only if SetSkinStore is called again afterwards.
    qApp->setStyleSheet(store_->StyleSheet());
  }
}

// An entry that is present but empty counts as missing, so a skin text can never replace a
// fallback with nothing. Example: with no table, or with the id mapped to an empty text, the
// result is fallback.
QString TSkinData::Text(const QString& id, const QString& fallback) const {
  if (strings_ == nullptr) {
    return fallback;
  }
  const QString text = strings_->Text(id);
  return text.isEmpty() ? fallback : text;
}

// Parented to the form, which then deletes it, so form_ stays valid for as long as this object
// keeps that parent.
TSkinForm::TSkinForm(QWidget* form) : QObject(form), form_(form) {}

// Replaces every window flag the form had. Qt hides a widget whose flags are changed, so a form
// that is already shown must be shown again after this call.
void TSkinForm::HideBorderIcons() {
  // A title bar but no close, minimise, maximise or system-menu button.
  form_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
}

// Sets the minimum and maximum size of the whole widget to the same values, so the user cannot
// resize it.
void TSkinForm::SetFixedClientSize(int width, int height) {
  form_->setFixedSize(width, height);
}

}  // namespace kelvane::kit
