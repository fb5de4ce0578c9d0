// Window handles for controls, and the look-ups the window's handlers use.
//
// A worker names a control only by its handle (an integer that travels in a
// record), so a handle must never lead to a control that is gone, nor to a
// later control that happens to sit at the same address.
#pragma once

#include <QString>
#include <QWidget>

#include "support/Messaging.h"

namespace kelvane::kit {

// The control's handle, made on first use with kelvane::NewHandle(). A handle
// is never handed out again, not even after its control is gone.
HWND HandleOf(QWidget* control);

// The control that owns `handle`; null when there is none (any more).
QWidget* FindControl(HWND handle);

// The direct child of `parent` with the component name `name`; grandchildren
// are not searched. Null when there is none.
QWidget* FindChildControl(const QWidget* parent, const QString& name);

}  // namespace kelvane::kit
