#include "app/kit/Form.h"

#include <QApplication>
#include <QScreen>
#include <QWheelEvent>

#include "app/kit/Handles.h"
#include "app/kit/QtMessageLoop.h"

namespace kelvane::kit {

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setAttribute(Qt::WA_StyledBackground, true);
  // Wheel turns go to the control under the pointer first and may be taken
  // there (a scroll bar does); the hook must see them all.
  qApp->installEventFilter(this);
}

TForm::~TForm() {
  qApp->removeEventFilter(this);
  if (loop_) {
    // From here on, sends to this window fail at once and free their
    // payload, and messages already queued for it are dropped.
    UnregisterReceiver(handle_);
  }
  for (HWND handle : extraHandles_) {
    UnregisterReceiver(handle);
  }
}

HWND TForm::Handle() {
  if (handle_ == 0) {
    handle_ = HandleOf(this);
  }
  return handle_;
}

void TForm::BindMessage(std::uint32_t message, TMessageHandler handler) {
  handlers_[message] = std::move(handler);
  if (!loop_) {
    loop_ = TQtMessageLoop::Instance();
    RegisterReceiver(Handle(), loop_, [this](TMessage& m) { Dispatch(m); });
  }
}

HWND TForm::NewMessageHandle() {
  if (!loop_) {
    loop_ = TQtMessageLoop::Instance();
  }
  const HWND handle = NewHandle();
  RegisterReceiver(handle, loop_, [this](TMessage& m) { Dispatch(m); });
  extraHandles_.push_back(handle);
  return handle;
}

void TForm::CloseMessageHandle(HWND handle) {
  std::erase(extraHandles_, handle);
  UnregisterReceiver(handle);
}

void TForm::Dispatch(TMessage& message) {
  auto it = handlers_.find(message.Msg);
  if (it != handlers_.end()) {
    it->second(message);
  }
}

bool TForm::DoMouseWheel(Qt::KeyboardModifiers, int, QPoint) {
  return false;
}

bool TForm::eventFilter(QObject* watched, QEvent* event) {
  // Every event of the program passes here. Events for objects that are not
  // widgets (among them the wake-ups of worker messages) are let go before
  // anything of the event is read.
  if (!watched->isWidgetType() || event->type() != QEvent::Wheel) {
    return false;
  }
  auto* target = static_cast<QWidget*>(watched);
  if (target->window() != this || !isEnabled()) {
    return false;
  }
  auto* wheel = static_cast<QWheelEvent*>(event);
  const int delta = wheel->angleDelta().y();
  if (delta == 0) {
    return false;
  }
  if (DoMouseWheel(wheel->modifiers(), delta, wheel->globalPosition().toPoint())) {
    wheel->accept();
    return true;
  }
  return false;
}

void TForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shownOnce_) {
    return;
  }
  shownOnce_ = true;
  if (centerOnFirstShow_) {
    if (QScreen* screen = this->screen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
}

}  // namespace kelvane::kit
