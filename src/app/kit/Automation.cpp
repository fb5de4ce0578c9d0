/*
 * Keeps one process-wide table of class names and the factories that make their objects, guarded
 * by a single mutex. CreateOleObject finds a name in it without regard to ASCII case, and
 * RegisterAutomationClass replaces or withdraws an entry. The table is built on first use with the
 * ThunderAgent class already in it.
 */
#include "app/kit/Automation.h"

#include <map>
#include <mutex>

#include "app/kit/ThunderAgent.h"
#include "support/CodePage.h"
#include "support/TextHelpers.h"

namespace kelvane::kit {
namespace {

struct ClassTable {
  std::mutex mutex;
  std::vector<std::pair<std::u16string, TAutomationFactory>> classes;
};

ClassTable& Classes() {
  // The table is allocated once and never destroyed, so it stays usable even while other statics
  // are torn down at exit. The lambda runs once, and function-local static initialisation makes
  // that thread-safe.
  static ClassTable* table = [] {
    auto* t = new ClassTable;
    t->classes.emplace_back(std::u16string(TThunderAgent::kProgId),
                            [] { return std::make_unique<TThunderAgent>(); });
    return t;
  }();
  return *table;
}

}  // namespace

const std::u16string* OleString(const OleVariant& value) {
  if (const auto* text = std::get_if<std::u16string>(&value)) {
    return text;
  }
  // A by-reference argument yields the pointer it holds, which may itself be null.
  if (const auto* ref = std::get_if<std::u16string*>(&value)) {
    return *ref;
  }
  return nullptr;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  return SameTextAscii(a, b);
}

std::unique_ptr<TAutomationObject> CreateOleObject(std::u16string_view progId) {
  TAutomationFactory factory;
  {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> guard(table.mutex);
    for (const auto& [name, make] : table.classes) {
      if (SameName(name, progId)) {
        // The factory is copied out so that it runs after the lock is released. A factory that
        // creates or registers classes would otherwise block on this non-recursive mutex.
        factory = make;
        break;
      }
    }
  }
  if (!factory) {
    throw EOleError("无法创建自动化对象“" + ToUtf8(progId) + "”：系统中没有这个类。");
  }
  return factory();
}

void RegisterAutomationClass(std::u16string progId, TAutomationFactory factory) {
  ClassTable& table = Classes();
  std::lock_guard<std::mutex> guard(table.mutex);
  // Any entry with the same name in any ASCII case is removed first, so a name never has two
  // entries.
  std::erase_if(table.classes, [&](const auto& entry) { return SameName(entry.first, progId); });
  if (factory) {
    table.classes.emplace_back(std::move(progId), std::move(factory));
  }
}

}  // namespace kelvane::kit
