/*
 * Builds the kit's controls on Qt widgets: free functions set properties that every control
 * shares, and each class adapts one Qt widget to the kit's setters and events. Click and key
 * handlers are std::function members, each run inside RunGuarded and only when set. TSkinEdit
 * keeps the whole of a long read-only text beside the shortened text it shows, and Text and
 * copying read the whole. The radio group and the status bar place their children by hand on every
 * resize.
 */
#include "app/kit/Controls.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRadioButton>
#include <QUrl>
#include <limits>

#include "app/kit/Application.h"
#include "app/kit/Handles.h"
#include "app/kit/Skin.h"

namespace kelvane::kit {
namespace {

// Dynamic property holding a control's TAlign as an int. A control that was never given one reads
// back as alNone.
const char* const kAlignProperty = "kelvaneAlign";

void Raise(const TNotifyEvent& handler, QObject* sender) {
  if (handler) {
    RunGuarded([&] { handler(sender); });
  }
}

}  // namespace

void SetComponentName(QWidget* control, const QString& name) {
  control->setObjectName(name);
}

void SetBounds(QWidget* control, int left, int top, int width, int height) {
  control->setGeometry(left, top, width, height);
}

void SetAlign(QWidget* control, TAlign align) {
  control->setProperty(kAlignProperty, static_cast<int>(align));
}

TAlign AlignOf(const QWidget* control) {
  const QVariant value = control->property(kAlignProperty);
  return value.isValid() ? static_cast<TAlign>(value.toInt()) : TAlign::alNone;
}

// All three text roles are set so that labels, edit boxes and buttons, which each paint with a
// different role, take the colour.
void SetFontColor(QWidget* control, const QColor& color) {
  QPalette palette = control->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  palette.setColor(QPalette::ButtonText, color);
  control->setPalette(palette);
}

QColor FontColor(const QWidget* control) {
  // Reads the role the widget itself paints its text with, so the colour matches what SetFontColor
  // set for that kind of widget.
  return control->palette().color(control->foregroundRole());
}

// ---- TSkinPanel ----

TSkinPanel::TSkinPanel(QWidget* parent) : QFrame(parent) {
  // Without this attribute a plain frame does not paint a style-sheet background.
  setAttribute(Qt::WA_StyledBackground, true);
  SetFramed(false);
}

void TSkinPanel::SetFramed(bool framed) {
  // Framed reads this property back, so it must be set alongside the frame shape.
  setProperty("framed", framed);
  setFrameShape(framed ? QFrame::Panel : QFrame::NoFrame);
}

bool TSkinPanel::Framed() const {
  return property("framed").toBool();
}

// ---- TSkinLabel ----

TSkinLabel::TSkinLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void TSkinLabel::SetCentered(bool centered) {
  setAlignment((centered ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
}

// ---- TPlainLabel ----

TPlainLabel::TPlainLabel(QWidget* parent) : QLabel(parent) {
  // Names come from servers: shown as text, never as markup.
  setTextFormat(Qt::PlainText);
  setAutoFillBackground(false);
}

void TPlainLabel::SetCaption(const QString& caption) {
  // Laying out a text of megabytes would hold the window for seconds, and
  // no one reads past the first line's worth.
  if (caption.size() > kMaxCaption) {
    // For a 1500-character caption, cut starts at 1000. If the character at index 999 is a high
    // surrogate, the cut drops to 999, so the label shows 999 characters and "…".
    qsizetype cut = kMaxCaption;
    if (caption.at(cut - 1).isHighSurrogate()) {
      --cut;  // a character is not cut in half
    }
    setText(caption.left(cut) + QChar(0x2026));
  } else {
    setText(caption);
  }
  // Qt sizes widgets lazily; a label placed in code must follow its text at
  // once, as handlers and layout read its size right away. It is measured in
  // the font it will be drawn in, which the skin settles when it polishes.
  ensurePolished();
  // Resizing to the size hint makes the label's width and height follow the new text.
  resize(sizeHint());
}

// ---- TSkinEdit ----

TSkinEdit::TSkinEdit(QWidget* parent) : QLineEdit(parent) {
  // A link may be longer than QLineEdit's default limit of 32767 characters;
  // cutting it would hand a broken link to the clipboard and the downloader.
  setMaxLength(std::numeric_limits<int>::max());
}

void TSkinEdit::SetReadOnly(bool readOnly) {
  setReadOnly(readOnly);
  // The skin draws read-only boxes darker; it reads the property at polish.
  setProperty("readOnly", readOnly);
}

namespace {

// The beginning of a text that a box shows, then "…".
QString Beginning(const char16_t* text, qsizetype shown) {
  // With shown = 4096, the character at index 4095 is checked. A high surrogate there is left out
  // together with its pair.
  if (QChar::isHighSurrogate(text[shown - 1])) {
    --shown;  // a character is not cut in half
  }
  return QString::fromUtf16(text, shown) + QChar(0x2026);
}

}  // namespace

void TSkinEdit::SetText(const QString& text) {
  // Swapping with an empty string frees the held buffer, which clear() would keep.
  std::u16string().swap(wholeKept_);
  // Only read-only boxes are shortened, so SetReadOnly(true) must come before SetText for a long
  // text to be cut. An editable box always shows and holds its full text.
  if (isReadOnly() && text.size() > kMaxShown) {
    whole_ = text;
    setText(Beginning(reinterpret_cast<const char16_t*>(text.utf16()), kMaxShown));
  } else {
    whole_ = QString();
    setText(text);
  }
}

void TSkinEdit::SetText(std::u16string&& text) {
  // A long read-only text is moved into wholeKept_ without a copy. Any other text goes through the
  // QString overload, which also empties wholeKept_.
  if (isReadOnly() && text.size() > static_cast<size_t>(kMaxShown)) {
    whole_ = QString();
    wholeKept_ = std::move(text);
    setText(Beginning(wholeKept_.data(), kMaxShown));
  } else {
    SetText(QString::fromStdU16String(text));
  }
}

QString TSkinEdit::Text() const {
  // At most one of whole_ and wholeKept_ holds a text; when neither does, the shown text is
  // already whole.
  if (!whole_.isNull()) {
    return whole_;
  }
  return wholeKept_.empty() ? text() : QString::fromStdU16String(wholeKept_);
}

void TSkinEdit::CopySelection() {
  // Only a selection of everything shown, in a shortened box, copies the whole text. A partial
  // selection copies just the visible part through QLineEdit.
  if ((!whole_.isNull() || !wholeKept_.empty()) && hasSelectedText() && selectedText() == text()) {
    QGuiApplication::clipboard()->setText(Text());
  } else {
    copy();
  }
}

HWND TSkinEdit::Handle() {
  return HandleOf(this);
}

void TSkinEdit::mouseReleaseEvent(QMouseEvent* event) {
  QLineEdit::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    Raise(onClick_, this);
  }
}

void TSkinEdit::keyPressEvent(QKeyEvent* event) {
  const QString typed = event->text();
  // Only single-character input reaches the handler. Setting the key to 0 swallows it, and then
  // the copy shortcut is not checked either.
  if (onKeyPress_ && typed.size() == 1) {
    char16_t key = typed.at(0).unicode();
    RunGuarded([&] { onKeyPress_(this, key); });
    if (key == 0) {
      event->accept();
      return;
    }
  }
  // The copy shortcut goes through CopySelection, so a shortened box copies its whole text.
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

QMenu* TSkinEdit::CreateSkinMenu() {
  // Without skin data every entry falls back to its built-in caption.
  auto skinText = [this](const char* id, const char* fallback) {
    return skinData_ != nullptr
               ? skinData_->Text(QString::fromLatin1(id), QString::fromUtf8(fallback))
               : QString::fromUtf8(fallback);
  };
  auto* menu = new QMenu(this);
  const bool editable = !isReadOnly();
  const bool selected = hasSelectedText();

  QAction* undoAction = menu->addAction(skinText("EDIT_UNDO", "撤销"), this, &QLineEdit::undo);
  undoAction->setEnabled(editable && isUndoAvailable());
  menu->addSeparator();
  QAction* cutAction = menu->addAction(skinText("EDIT_CUT", "剪切"), this, &QLineEdit::cut);
  // Cut and copy stay disabled in password and other non-Normal echo modes.
  cutAction->setEnabled(editable && selected && echoMode() == QLineEdit::Normal);
  QAction* copyAction =
      menu->addAction(skinText("EDIT_COPY", "复制"), this, [this] { CopySelection(); });
  copyAction->setEnabled(selected && echoMode() == QLineEdit::Normal);
  QAction* pasteAction = menu->addAction(skinText("EDIT_PASTE", "粘贴"), this, &QLineEdit::paste);
  pasteAction->setEnabled(editable && !QGuiApplication::clipboard()->text().isEmpty());
  QAction* deleteAction = menu->addAction(skinText("EDIT_DELETE", "删除"), this, [this] { del(); });
  deleteAction->setEnabled(editable && selected);
  menu->addSeparator();
  QAction* selectAllAction =
      menu->addAction(skinText("EDIT_SELECTALL", "全选l"), this, &QLineEdit::selectAll);
  // Select All is offered only while some text is left unselected.
  selectAllAction->setEnabled(!text().isEmpty() && selectedText() != QLineEdit::text());
  return menu;
}

void TSkinEdit::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = CreateSkinMenu();
  // popup returns at once; the attribute frees the menu when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
  event->accept();
}

// ---- TSkinButton ----

TSkinButton::TSkinButton(QWidget* parent) : QPushButton(parent) {
  // Without autoDefault, Enter in the window does not press this button.
  setAutoDefault(false);
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QPushButton::clicked, this, [this] { Raise(onClick_, this); });
}

// ---- TSkinRadioGroup ----

TSkinRadioGroup::TSkinRadioGroup(QWidget* parent) : QFrame(parent), group_(new QButtonGroup(this)) {
  setFrameShape(QFrame::NoFrame);
  group_->setExclusive(true);
}

void TSkinRadioGroup::SetItems(const QStringList& items) {
  // Old buttons are deleted, not just removed. New ids equal item indices, so checkedId gives the
  // item index.
  for (QAbstractButton* old : group_->buttons()) {
    group_->removeButton(old);
    delete old;
  }
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    group_->addButton(button, i);
    button->show();
  }
  PlaceItems();
}

QStringList TSkinRadioGroup::Items() const {
  QStringList items;
  for (QAbstractButton* button : group_->buttons()) {
    items << button->text();
  }
  return items;
}

int TSkinRadioGroup::ItemIndex() const {
  // Returns -1 when no button is checked.
  return group_->checkedId();
}

void TSkinRadioGroup::SetItemIndex(int index) {
  if (QAbstractButton* button = group_->button(index)) {
    button->setChecked(true);
    return;
  }
  // No item: clear the selection, which an exclusive group refuses to do.
  group_->setExclusive(false);
  for (QAbstractButton* button : group_->buttons()) {
    button->setChecked(false);
  }
  group_->setExclusive(true);
}

QWidget* TSkinRadioGroup::ItemButton(int index) const {
  return group_->button(index);
}

void TSkinRadioGroup::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  PlaceItems();
}

void TSkinRadioGroup::PlaceItems() {
  const QList<QAbstractButton*> buttons = group_->buttons();
  if (buttons.isEmpty()) {
    return;
  }
  // One row per item, evenly spread over the group's height.
  const int rowHeight = height() / static_cast<int>(buttons.size());
  for (int i = 0; i < buttons.size(); ++i) {
    // Each row is inset 2 pixels from the left edge.
    buttons[i]->setGeometry(2, i * rowHeight, width() - 2, rowHeight);
  }
}

// ---- TSkinScrollBar ----

TSkinScrollBar::TSkinScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

// ---- TSkinStatusBar / TSkinStatusPanel ----

TSkinStatusBar::TSkinStatusBar(QWidget* parent) : QFrame(parent), gauge_(new QProgressBar(this)) {
  setAttribute(Qt::WA_StyledBackground, true);
  gauge_->setObjectName(QStringLiteral("ProgressGauge"));
  gauge_->setTextVisible(true);
  // Shows the counts, for example "3/10".
  gauge_->setFormat(QStringLiteral("%v/%m"));
  gauge_->hide();
}

void TSkinStatusBar::ShowProgress(int done, int total) {
  // The range is set before the value so the value is clamped to the new range. A total of 0 makes
  // QProgressBar show a busy indicator.
  gauge_->setRange(0, total);
  gauge_->setValue(done);
  // Raised above the status panels, which may cover the right end of the bar.
  gauge_->raise();
  gauge_->show();
}

void TSkinStatusBar::HideProgress() {
  gauge_->hide();
}

bool TSkinStatusBar::ProgressVisible() const {
  // isHidden reports the gauge's own state even while the bar itself is hidden.
  return !gauge_->isHidden();
}

int TSkinStatusBar::ProgressDone() const {
  return gauge_->value();
}

int TSkinStatusBar::ProgressTotal() const {
  return gauge_->maximum();
}

void TSkinStatusBar::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // A small gauge at the right end, clear of the status text on the left.
  const int width = 64;
  // A bar 300 wide and 22 high puts the gauge at x = 232, y = 3, at 64 by 16.
  gauge_->setGeometry(this->width() - width - 4, 3, width, height() - 6);
}

TSkinStatusPanel::TSkinStatusPanel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// ---- TLinkLabel ----

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  setCursor(Qt::PointingHandCursor);
}

void TLinkLabel::SetBackgroundColor(const QColor& color) {
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, color);
  setPalette(palette);
  // Without auto-fill the label would not paint its Window colour.
  setAutoFillBackground(true);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
    return;
  }
  // A label with an address opens it and does not raise its click event.
  if (!url_.isEmpty()) {
    QDesktopServices::openUrl(QUrl(url_));
    return;
  }
  Raise(onClick_, this);
}

void TLinkLabel::enterEvent(QEnterEvent* event) {
  QLabel::enterEvent(event);
  if (activeColor_.isValid()) {
    // The colour in use before the pointer came is kept so that leaving can restore it.
    restColor_ = FontColor(this);
    SetFontColor(this, activeColor_);
  }
}

void TLinkLabel::leaveEvent(QEvent* event) {
  QLabel::leaveEvent(event);
  if (activeColor_.isValid() && restColor_.isValid()) {
    SetFontColor(this, restColor_);
  }
}

void SetClipboardText(const QString& text) {
  QGuiApplication::clipboard()->setText(text);
}

}  // namespace kelvane::kit
