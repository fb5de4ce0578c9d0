#include "app/kit/Handles.h"

#include <QObject>
#include <unordered_map>

namespace kelvane::kit {
namespace {

// Both maps are used on the GUI thread only: workers carry handles, but
// every look-up happens in a handler.
struct HandleTable {
  std::unordered_map<const QObject*, HWND> byControl;
  std::unordered_map<HWND, QWidget*> byHandle;
};

HandleTable& Table() {
  static HandleTable table;
  return table;
}

void Forget(QObject* control) {
  HandleTable& table = Table();
  auto it = table.byControl.find(control);
  if (it == table.byControl.end()) {
    return;
  }
  table.byHandle.erase(it->second);
  table.byControl.erase(it);
}

}  // namespace

HWND HandleOf(QWidget* control) {
  if (control == nullptr) {
    return 0;
  }
  HandleTable& table = Table();
  auto it = table.byControl.find(control);
  if (it != table.byControl.end()) {
    return it->second;
  }
  const HWND handle = NewHandle();
  table.byControl.emplace(control, handle);
  table.byHandle.emplace(handle, control);
  // `destroyed` comes from ~QObject; by then the widget part is gone, so the
  // table drops the entry before anyone could look it up again.
  QObject::connect(control, &QObject::destroyed, [](QObject* gone) { Forget(gone); });
  return handle;
}

QWidget* FindControl(HWND handle) {
  if (handle == 0) {
    return nullptr;
  }
  HandleTable& table = Table();
  auto it = table.byHandle.find(handle);
  return it == table.byHandle.end() ? nullptr : it->second;
}

QWidget* FindChildControl(const QWidget* parent, const QString& name) {
  if (parent == nullptr) {
    return nullptr;
  }
  return parent->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
}

}  // namespace kelvane::kit
