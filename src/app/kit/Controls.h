// The skinned controls of the window kit. Each control has a component name
// (its objectName), a parent, a position and a size; a control frees the
// controls placed on it when it is freed. Skinned controls take their look
// from the program's skin and their texts from a skin source.
#pragma once

#include <string>

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QString>
#include <QStringList>
#include <functional>

#include "support/Messaging.h"

class QButtonGroup;
class QMenu;
class QProgressBar;

namespace kelvane::kit {

class TSkinData;

// An event that receives the control it came from.
using TNotifyEvent = std::function<void(QObject* Sender)>;

// How a control sits in its parent. The window's layout is fixed, so the
// value records the intent; the scroll box acts on alTop (see SkinScrollBox.h).
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// Settings every control of the kit shares.
void SetComponentName(QWidget* control, const QString& name);
void SetBounds(QWidget* control, int left, int top, int width, int height);
void SetAlign(QWidget* control, TAlign align);
TAlign AlignOf(const QWidget* control);
// The colour of the control's text.
void SetFontColor(QWidget* control, const QColor& color);
QColor FontColor(const QWidget* control);

class TSkinPanel : public QFrame {
  Q_OBJECT
 public:
  explicit TSkinPanel(QWidget* parent = nullptr);
  void SetSkinData(TSkinData* data) { skinData_ = data; }
  // A raised frame around the panel; none by default.
  void SetFramed(bool framed);
  bool Framed() const;

 private:
  TSkinData* skinData_ = nullptr;
};

// A label drawn by the skin: a caption, optionally centred in its width.
class TSkinLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TSkinLabel(QWidget* parent = nullptr);
  void SetSkinData(TSkinData* data) { skinData_ = data; }
  void SetCaption(const QString& caption) { setText(caption); }
  QString Caption() const { return text(); }
  void SetCentered(bool centered);

 private:
  TSkinData* skinData_ = nullptr;
};

// A label with a transparent background whose size follows its text. The
// text is shown as given, never as markup; a caption longer than kMaxCaption
// characters shows its first kMaxCaption and "…".
class TPlainLabel : public QLabel {
  Q_OBJECT
 public:
  static constexpr qsizetype kMaxCaption = 1000;
  explicit TPlainLabel(QWidget* parent = nullptr);
  void SetCaption(const QString& caption);
  QString Caption() const { return text(); }
};

// A one-line edit box with the skin's context menu.
class TSkinEdit : public QLineEdit {
  Q_OBJECT
 public:
  // A read-only box shows at most this many characters of its text, then
  // "…": laying out a text of megabytes costs seconds and gigabytes. Its
  // text stays whole for Text() and for a copy of the whole box.
  static constexpr qsizetype kMaxShown = 4096;

  explicit TSkinEdit(QWidget* parent = nullptr);
  void SetSkinData(TSkinData* data) { skinData_ = data; }
  void SetText(const QString& text);
  // The same for a text the box may keep as it is: a long read-only text is
  // held without a copy of it.
  void SetText(std::u16string&& text);
  QString Text() const;
  void SetReadOnly(bool readOnly);
  void SelectAll() { selectAll(); }
  HWND Handle();
  // Raised when the box is clicked with the left button, after the box's own
  // handling of the click.
  void SetOnClick(TNotifyEvent handler) { onClick_ = std::move(handler); }
  // Raised for every character typed into the box, before the box takes it;
  // the handler may change or swallow (set to 0) the character.
  using TKeyPressEvent = std::function<void(QObject* Sender, char16_t& Key)>;
  void SetOnKeyPress(TKeyPressEvent handler) { onKeyPress_ = std::move(handler); }
  // The skin's context menu, as the box shows it on a right click.
  QMenu* CreateSkinMenu();
  // The input method the box asks for when it gets the focus. On Linux the
  // user's input framework picks the input method, so the request is kept
  // but changes nothing.
  void SetImeName(const QString& name) { imeName_ = name; }
  const QString& ImeName() const { return imeName_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Copies the selection; a whole box whose text is cut copies all of it.
  void CopySelection();

  TSkinData* skinData_ = nullptr;
  // The whole text of a box that shows only its beginning: whole_, or
  // wholeKept_ when it was handed over as it was.
  QString whole_;
  std::u16string wholeKept_;
  TNotifyEvent onClick_;
  TKeyPressEvent onKeyPress_;
  QString imeName_;
};

// A push button drawn by the skin.
class TSkinButton : public QPushButton {
  Q_OBJECT
 public:
  explicit TSkinButton(QWidget* parent = nullptr);
  void SetSkinData(TSkinData* data) { skinData_ = data; }
  void SetCaption(const QString& caption) { setText(caption); }
  QString Caption() const { return text(); }
  void SetEnabled(bool enabled) { setEnabled(enabled); }
  bool Enabled() const { return isEnabled(); }
  // Storage for a text that belongs to the button; it is never shown, not
  // even as a tooltip.
  void SetHint(const QString& hint) { hint_ = hint; }
  const QString& Hint() const { return hint_; }
  void SetOnClick(TNotifyEvent handler) { onClick_ = std::move(handler); }

 private:
  TSkinData* skinData_ = nullptr;
  QString hint_;
  TNotifyEvent onClick_;
};

// A group of radio buttons of which one (or none) is selected.
class TSkinRadioGroup : public QFrame {
  Q_OBJECT
 public:
  explicit TSkinRadioGroup(QWidget* parent = nullptr);
  void SetSkinData(TSkinData* data) { skinData_ = data; }
  void SetItems(const QStringList& items);
  QStringList Items() const;
  // -1 when no item is selected.
  int ItemIndex() const;
  void SetItemIndex(int index);
  QWidget* ItemButton(int index) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceItems();

  TSkinData* skinData_ = nullptr;
  QButtonGroup* group_;
};

// A vertical scroll bar whose position always stays within its range.
class TSkinScrollBar : public QScrollBar {
  Q_OBJECT
 public:
  explicit TSkinScrollBar(QWidget* parent = nullptr);
  void SetSkinData(TSkinData* data) { skinData_ = data; }
  int Position() const { return value(); }
  void SetPosition(int position) { setValue(position); }
  int Min() const { return minimum(); }
  int Max() const { return maximum(); }
  void SetRange(int min, int max) { setRange(min, max); }
  void SetSmallChange(int step) { setSingleStep(step); }
  void SetLargeChange(int step) { setPageStep(step); }

 private:
  TSkinData* skinData_ = nullptr;
};

// The status bar: a strip of status panels, and a small gauge that a long
// task can use to show how far it has come.
class TSkinStatusBar : public QFrame {
  Q_OBJECT
 public:
  explicit TSkinStatusBar(QWidget* parent = nullptr);
  void SetSkinData(TSkinData* data) { skinData_ = data; }
  void SetSizeGrip(bool) {}  // the bar never shows a size grip
  // Shows the gauge at `done` of `total` steps.
  void ShowProgress(int done, int total);
  void HideProgress();
  bool ProgressVisible() const;
  int ProgressDone() const;
  int ProgressTotal() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  TSkinData* skinData_ = nullptr;
  QProgressBar* gauge_;
};

// One text field of the status bar.
class TSkinStatusPanel : public QLabel {
  Q_OBJECT
 public:
  explicit TSkinStatusPanel(QWidget* parent = nullptr);
  void SetSkinData(TSkinData* data) { skinData_ = data; }
  void SetText(const QString& text) { setText(text); }
  QString Text() const { return text(); }

 private:
  TSkinData* skinData_ = nullptr;
};

// An underlined text that opens an address in the browser, or, without an
// address, raises its click event.
class TLinkLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TLinkLabel(QWidget* parent = nullptr);
  void SetCaption(const QString& caption) { setText(caption); }
  QString Caption() const { return text(); }
  void SetUrl(const QString& url) { url_ = url; }
  const QString& Url() const { return url_; }
  // The text colour while the pointer is over the label.
  void SetActiveColor(const QColor& color) { activeColor_ = color; }
  void SetBackgroundColor(const QColor& color);
  void SetOnClick(TNotifyEvent handler) { onClick_ = std::move(handler); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QString url_;
  QColor activeColor_;
  QColor restColor_;
  TNotifyEvent onClick_;
};

// Replaces the clipboard's content with Unicode text.
void SetClipboardText(const QString& text);

}  // namespace kelvane::kit
