// The skin's scroll box: a column of result panels of any length, of which
// only the panels in view are made.
#pragma once

#include <QFrame>
#include <QList>
#include <QPointer>
#include <deque>
#include <functional>
#include <vector>

#include "app/kit/Controls.h"

namespace kelvane::kit {

// A box that shows a column of panels aligned to its top and scrolls them
// with a separate vertical scroll bar. A panel added later goes above the
// panels already there and takes the box's full width.
//
// The column is a list of rows. A row holds a panel, or only the promise of
// one: rows added with AddTopRows get their panel from the row builder when
// they first come into view, so that a list of any length costs only the
// panels seen. The scroll range covers every row from the start. Panels are
// placed in the box's own coordinates (a panel's top is its row's top minus
// the scroll position); panels out of view are hidden, and kept.
class TSkinScrollBox : public QFrame {
  Q_OBJECT
 public:
  explicit TSkinScrollBox(QWidget* parent = nullptr);
  ~TSkinScrollBox() override;
  void SetSkinData(TSkinData* data) { skinData_ = data; }
  // The bar that scrolls the box; the box shows it only while the rows do
  // not fit, and moves the rows by each change of its position, in pixels.
  // Its large change is the box's height. While the bar is shown, the box
  // leaves it the right edge of their common parent; while it is hidden, the
  // box takes the parent's whole width.
  void SetVertScrollBar(TSkinScrollBar* bar);
  // The widget that panels are parented to; it covers the box.
  QWidget* Contents() const { return contents_; }
  // Parents `panel` to the box as a top-aligned panel above all others, and
  // shows it when it is in view. Build its controls first: controls added to
  // a panel that is already shown stay hidden.
  void AddTopPanel(QWidget* panel);

  // Makes the panel of a row added with AddTopRows, from the key given
  // there; the panel may be parented to Contents() already.
  using TRowBuilder = std::function<QWidget*(quint64 key)>;
  void SetRowBuilder(TRowBuilder builder) { builder_ = std::move(builder); }
  // Puts rows of `height` pixels above all rows, one for each key, the first
  // key's row at the top. No panel is made until a row comes into view.
  void AddTopRows(const std::vector<quint64>& keys, int height);
  // Drops every row that has no panel yet (rows with a panel go when their
  // panel is destroyed).
  void ClearRows();
  int RowCount() const { return static_cast<int>(rows_.size()); }
  // The panel of a row, from the top; null while it has none.
  QWidget* RowPanel(int row) const;
  // Where a row starts, in pixels from the top of the whole column.
  int RowTop(int row);

  // The panels that exist, from top to bottom.
  QList<QWidget*> Panels();
  // Places the rows now; done by itself whenever the box is shown or a
  // panel comes or goes while it is shown.
  void Realign();
  void setVisible(bool visible) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Row {
    QPointer<QWidget> panel;
    quint64 key = 0;
    int height = 0;
    bool built = false;  // it has had a panel; it goes when the panel does
  };

  void RealignLater();
  void UpdateScrollBar(int contentHeight);
  void ScrollTo(int position);
  void FitWidth();
  void Place();
  void UpdateTops();

  TSkinData* skinData_ = nullptr;
  QWidget* contents_;
  QPointer<TSkinScrollBar> bar_;
  TRowBuilder builder_;
  std::deque<Row> rows_;   // top to bottom
  std::vector<int> tops_;  // tops_[r]: where row r starts; one more for the end
  bool topsDirty_ = true;
  QList<QPointer<QWidget>> placed_;  // the panels now in view
  bool dirty_ = false;
  bool realignQueued_ = false;
  bool placing_ = false;
};

}  // namespace kelvane::kit
