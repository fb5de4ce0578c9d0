// A top-level window of the kit: fixed client size, centred at first show,
// a handle that worker threads send messages to, handlers bound to message
// numbers, and a hook that sees every turn of the mouse wheel over it.
#pragma once

#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "support/Messaging.h"

namespace kelvane::kit {

class TQtMessageLoop;

class TForm : public QWidget {
  Q_OBJECT
 public:
  explicit TForm(QWidget* parent = nullptr);
  ~TForm() override;

  // The window's handle: the address workers send their messages to.
  HWND Handle();
  void SetCaption(const QString& caption) { setWindowTitle(caption); }
  QString Caption() const { return windowTitle(); }
  // Shows the window in the middle of its screen the first time it is shown.
  void SetScreenCenter(bool center) { centerOnFirstShow_ = center; }

  // Binds a handler to a message number. Messages run on the GUI thread;
  // messages without a handler are dropped (their payloads freed).
  using TMessageHandler = std::function<void(TMessage& message)>;
  void BindMessage(std::uint32_t message, TMessageHandler handler);

  // A further handle whose messages go to this window's handlers, until it
  // is closed: one for each piece of work, so that the messages of work that
  // was stopped can be cut off alone.
  HWND NewMessageHandle();
  // From here on, sends to `handle` fail at once and free their payload, and
  // messages already queued for it are dropped.
  void CloseMessageHandle(HWND handle);

 protected:
  // The wheel hook. Runs after the kit's own handling of a wheel turn over
  // any part of the window; returns whether the turn was handled, in which
  // case no control sees it any more. `WheelDelta` is 120 per notch, positive
  // away from the user; `MousePos` is in screen coordinates.
  virtual bool DoMouseWheel(Qt::KeyboardModifiers Shift, int WheelDelta, QPoint MousePos);

  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void Dispatch(TMessage& message);

  std::shared_ptr<TQtMessageLoop> loop_;
  std::unordered_map<std::uint32_t, TMessageHandler> handlers_;
  HWND handle_ = 0;
  std::vector<HWND> extraHandles_;
  bool centerOnFirstShow_ = false;
  bool shownOnce_ = false;
};

}  // namespace kelvane::kit
