/*
 * Keeps a top-to-bottom deque of rows, each with a height and either a panel or a key for the row
 * builder, plus a cached list of row tops. Realign recounts the tops, sizes the contents widget,
 * sets the bar's range and calls Place. Place finds the first visible row by binary search, builds
 * panels for unbuilt rows in view, positions and shows them, and hides those that have left the
 * view. Changes made while the box is hidden only mark it dirty; they are applied when it is
 * shown.
 */
#include "app/kit/SkinScrollBox.h"

#include <algorithm>

namespace kelvane::kit {

TSkinScrollBox::TSkinScrollBox(QWidget* parent) : QFrame(parent), contents_(new QWidget(this)) {
  setFrameShape(QFrame::NoFrame);
  setAttribute(Qt::WA_StyledBackground, true);
  contents_->setObjectName(QStringLiteral("ScrollBoxContents"));
  contents_->setGeometry(0, 0, width(), height());
}

// Deleting contents_ here, before QFrame's destructor runs, destroys the panels while rows_ and
// the flags their destroyed signals touch still exist.
TSkinScrollBox::~TSkinScrollBox() {
  // The panels go first, while the box that tracks them is still whole.
  delete contents_;
}

void TSkinScrollBox::SetVertScrollBar(TSkinScrollBar* bar) {
  bar_ = bar;
  connect(bar, &QScrollBar::valueChanged, this, &TSkinScrollBox::ScrollTo);
  FitWidth();
}

void TSkinScrollBox::AddTopPanel(QWidget* panel) {
  if (panel->parentWidget() != contents_) {
    panel->setParent(contents_);
  }
  SetAlign(panel, TAlign::alTop);
  Row row;
  row.panel = panel;
  row.height = panel->height();
  row.built = true;
  rows_.push_front(row);
  connect(panel, &QObject::destroyed, this, [this] { RealignLater(); });
  panel->hide();  // shown where it belongs once placed
  topsDirty_ = true;
  dirty_ = true;
  if (!isHidden()) {
    Realign();
  }
}

void TSkinScrollBox::AddTopRows(const std::vector<quint64>& keys, int height) {
  // Walking the keys backwards while pushing to the front keeps their order: keys A, B, C added
  // above row X give A, B, C, X.
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    Row row;
    row.key = *key;
    row.height = height;
    rows_.push_front(row);
  }
  topsDirty_ = true;
  dirty_ = true;
  if (!isHidden()) {
    Realign();
  }
}

void TSkinScrollBox::ClearRows() {
  std::erase_if(rows_, [](const Row& row) { return !row.built; });
  topsDirty_ = true;
  dirty_ = true;
  if (!isHidden()) {
    Realign();
  }
}

QWidget* TSkinScrollBox::RowPanel(int row) const {
  return row >= 0 && row < RowCount() ? rows_[row].panel.data() : nullptr;
}

int TSkinScrollBox::RowTop(int row) {
  UpdateTops();
  // at() throws for an index outside 0..RowCount(); RowCount() itself gives the end of the last
  // row. UpdateTops may first drop rows whose panel is gone, which shifts the indices of the rows
  // below them.
  return tops_.at(static_cast<size_t>(row));
}

QList<QWidget*> TSkinScrollBox::Panels() {
  QList<QWidget*> live;
  for (const Row& row : rows_) {
    if (row.panel) {
      live << row.panel.data();
    }
  }
  return live;
}

void TSkinScrollBox::UpdateTops() {
  if (!topsDirty_) {
    return;
  }
  topsDirty_ = false;
  // A row whose panel was destroyed goes with it.
  std::erase_if(rows_, [](const Row& row) { return row.built && row.panel.isNull(); });
  // tops_ holds one entry more than rows_: heights 20, 30, 30 give 0, 20, 50, 80.
  tops_.resize(rows_.size() + 1);
  int top = 0;
  for (size_t r = 0; r < rows_.size(); ++r) {
    tops_[r] = top;
    top += rows_[r].height;
  }
  tops_[rows_.size()] = top;
}

void TSkinScrollBox::Realign() {
  dirty_ = false;
  topsDirty_ = true;
  UpdateTops();
  contents_->setGeometry(0, 0, width(), height());
  UpdateScrollBar(tops_.back());
  Place();
}

void TSkinScrollBox::Place() {
  if (placing_) {
    return;
  }
  placing_ = true;
  UpdateTops();
  const int position = bar_ ? bar_->value() : 0;
  const int bottom = position + height();
  // The first row that reaches below the top of the view.
  size_t r = static_cast<size_t>(std::upper_bound(tops_.begin(), tops_.end() - 1, position) -
                                 tops_.begin());
  // Example with tops 0, 20, 50, 80 and position 25: upper_bound over 0, 20, 50 gives index 2, and
  // one less is row 1, which spans 20 to 50. With no rows, the loop below does not run.
  r = r > 0 ? r - 1 : 0;
  QList<QPointer<QWidget>> inView;
  for (; r < rows_.size() && tops_[r] < bottom; ++r) {
    Row& row = rows_[r];
    if (!row.built) {
      if (!builder_) {
        continue;
      }
      // Marked built before the builder runs, so a builder that returns null is not asked again
      // for that row.
      row.built = true;
      row.panel = builder_(row.key);
      if (!row.panel) {
        topsDirty_ = true;  // nothing to show: the row goes at the next count
        continue;
      }
      if (row.panel->parentWidget() != contents_) {
        row.panel->setParent(contents_);
      }
      SetAlign(row.panel, TAlign::alTop);
      connect(row.panel, &QObject::destroyed, this, [this] { RealignLater(); });
    }
    if (!row.panel) {
      continue;
    }
    // A row starting at 50, with the scroll position at 25, sits 25 pixels down the box.
    row.panel->setGeometry(0, tops_[r] - position, width(), row.height);
    row.panel->show();
    inView << row.panel;
  }
  for (const QPointer<QWidget>& panel : placed_) {
    if (panel && !inView.contains(panel)) {
      panel->hide();
    }
  }
  placed_ = inView;
  placing_ = false;
}

void TSkinScrollBox::setVisible(bool visible) {
  QFrame::setVisible(visible);
  if (visible && dirty_) {
    Realign();
  }
}

void TSkinScrollBox::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  Realign();
}

void TSkinScrollBox::RealignLater() {
  dirty_ = true;
  topsDirty_ = true;
  // Several panels destroyed in one go queue a single realign.
  if (realignQueued_) {
    return;
  }
  realignQueued_ = true;
  // Called while a panel is being destroyed: its siblings are placed once
  // the destruction is over.
  QMetaObject::invokeMethod(
      this,
      [this] {
        realignQueued_ = false;
        if (dirty_ && !isHidden()) {
          Realign();
        }
      },
      Qt::QueuedConnection);
}

void TSkinScrollBox::UpdateScrollBar(int contentHeight) {
  if (!bar_) {
    return;
  }
  const int overflow = contentHeight - height();
  // Content 500 high in a box 200 high gives a range of 0 to 300; content that fits gives 0 and
  // hides the bar.
  bar_->setRange(0, overflow > 0 ? overflow : 0);
  // A click on the track, or Page Up/Down, moves the list by what it shows.
  bar_->setPageStep(qMax(height(), 1));
  bar_->setVisible(overflow > 0);
  FitWidth();
}

void TSkinScrollBox::FitWidth() {
  QWidget* parent = parentWidget();
  if (!bar_ || parent == nullptr || bar_->parentWidget() != parent) {
    return;
  }
  const int width = parent->width() - (bar_->isHidden() ? 0 : bar_->width());
  if (width > 0 && width != this->width()) {
    resize(width, height());
  }
}

void TSkinScrollBox::ScrollTo(int /*position*/) {
  Place();
}

}  // namespace kelvane::kit
