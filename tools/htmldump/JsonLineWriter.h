// A minimal writer of compact JSON for the dump: no spaces, keys in the order
// written, strings escaped per UTF-16 code unit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane {

class TJsonLineWriter {
 public:
  explicit TJsonLineWriter(std::string& out) : FOut(out) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // Starts a member; the next value written belongs to it.
  void Key(std::string_view key);
  void String(std::u16string_view text);
  void Ascii(std::string_view text);  // a string value known to be plain ASCII
  void Integer(std::int64_t value);
  void Bool(bool value);
  void Null();
  void EndLine();

 private:
  void Open(char bracket);
  void Close(char bracket);
  void Separate();

  std::string& FOut;
  bool FFirst = true;  // no value yet at the current level
  bool FAfterKey = false;
};

}  // namespace kelvane
