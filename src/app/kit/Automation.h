// Automation objects: made by a class name (ProgID) and driven by late-bound
// calls of their methods by name, the way the window talks to the download
// manager. Plain C++; the objects here do their work without Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvane::kit {

// An error of an automation object or of a call. Its text (UTF-8) is what
// the user reads in the error report.
class EOleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One argument of a late-bound call: nothing, a string, a string passed by
// reference, or a one-byte or four-byte signed integer.
using OleVariant =
    std::variant<std::monostate, std::u16string, std::u16string*, std::int8_t, std::int32_t>;

// The string an argument holds, by value or by reference; null otherwise.
const std::u16string* OleString(const OleVariant& value);

class TAutomationObject {
 public:
  virtual ~TAutomationObject() = default;
  // Calls the method `name`; method names are matched without regard to
  // case. An unknown method or unfit arguments raise EOleError.
  virtual OleVariant Invoke(std::u16string_view name, std::vector<OleVariant>& args) = 0;
};

using TAutomationFactory = std::function<std::unique_ptr<TAutomationObject>()>;

// Makes the object of a class name. A class name nobody serves raises
// EOleError. "ThunderAgent.Agent.1" is served from the start.
std::unique_ptr<TAutomationObject> CreateOleObject(std::u16string_view progId);

// Serves `progId` with `factory` from now on (an empty factory withdraws
// it). Lets tests stand in for an object.
void RegisterAutomationClass(std::u16string progId, TAutomationFactory factory);

// Compares method or class names the way late binding does: ASCII letters
// in either case.
bool SameName(std::u16string_view a, std::u16string_view b);

}  // namespace kelvane::kit
