/*
 * Builds compact JSON by appending to a caller-owned string. Separate runs before every key and
 * value. It writes the comma between siblings, except once right after a key. FFirst means nothing
 * has been written yet at the current level. Open and EndLine set it true. Close sets it false, so
 * a finished container counts as one value of the level around it.
 */
#include "JsonLineWriter.h"

namespace kelvane {

// Adds no comma right after Key, since the value follows the colon directly; only later siblings
// get one.
void TJsonLineWriter::Separate() {
  if (FAfterKey) {
    FAfterKey = false;
    return;
  }
  if (!FFirst) {
    FOut += ',';
  }
  FFirst = false;
}

void TJsonLineWriter::Open(char bracket) {
  Separate();
  FOut += bracket;
  FFirst = true;
}

void TJsonLineWriter::Close(char bracket) {
  FOut += bracket;
  // The closed container is now a written value of the outer level, so the next sibling there gets
  // a comma.
  FFirst = false;
}

void TJsonLineWriter::Key(std::string_view key) {
  Separate();
  FOut += '"';
  FOut += key;
  FOut += "\":";
  FAfterKey = true;
}

void TJsonLineWriter::String(std::u16string_view text) {
  static const char kHex[] = "0123456789abcdef";
  Separate();
  FOut += '"';
  for (char16_t c : text) {
    switch (c) {
      case u'"':
        FOut += "\\\"";
        break;
      case u'\\':
        FOut += "\\\\";
        break;
      case u'\n':
        FOut += "\\n";
        break;
      case u'\r':
        FOut += "\\r";
        break;
      case u'\t':
        FOut += "\\t";
        break;
      case 0x08:
        FOut += "\\b";
        break;
      case 0x0C:
        FOut += "\\f";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          FOut += "\\u";
          FOut += kHex[(c >> 12) & 0xF];
          FOut += kHex[(c >> 8) & 0xF];
          FOut += kHex[(c >> 4) & 0xF];
          FOut += kHex[c & 0xF];
        } else {
          FOut += static_cast<char>(c);
        }
        break;
    }
  }
  FOut += '"';
}

// The text goes out unescaped, so callers must pass no quotes, backslashes or control characters.
void TJsonLineWriter::Ascii(std::string_view text) {
  Separate();
  FOut += '"';
  FOut += text;
  FOut += '"';
}

void TJsonLineWriter::Integer(std::int64_t value) {
  Separate();
  FOut += std::to_string(value);
}

void TJsonLineWriter::Bool(bool value) {
  Separate();
  FOut += value ? "true" : "false";
}

void TJsonLineWriter::Null() {
  Separate();
  FOut += "null";
}

// Resets both flags so the next line starts as a fresh top-level value.
void TJsonLineWriter::EndLine() {
  FOut += '\n';
  FFirst = true;
  FAfterKey = false;
}

}  // namespace kelvane
