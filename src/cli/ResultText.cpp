#include "ResultText.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/FormatSize.h"
#include "support/CodePage.h"

namespace kelvane::cli {
namespace {

using Json = nlohmann::ordered_json;

std::string JoinFields(std::initializer_list<std::u16string_view> fields) {
  std::string line;
  bool first = true;
  for (auto field : fields) {
    if (!first)
      line.push_back('\t');
    line += PlainField(field);
    first = false;
  }
  return line;
}

// The JSON writer escapes C0 controls only; DEL, the C1 and bidirectional
// controls, which a terminal acts on as well, are escaped here. In a JSON
// text they can only stand inside strings, where an escape means the same.
std::string OneLineJson(const Json& object) {
  const std::string raw = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string line;
  line.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(raw[at]); };
    char32_t c = 0;
    size_t length = 0;
    if (byte(i) == 0x7F) {
      c = 0x7F;
      length = 1;
    } else if (byte(i) == 0xC2 && i + 1 < raw.size()) {
      c = ((byte(i) & 0x1F) << 6) | (byte(i + 1) & 0x3F);
      length = 2;
    } else if (byte(i) == 0xE2 && i + 2 < raw.size()) {
      c = ((byte(i) & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
      length = 3;
    }
    if (length > 0 && c <= 0xFFFF && IsTerminalControl(static_cast<char16_t>(c))) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      line += escape;
      i += length - 1;
      continue;
    }
    line.push_back(raw[i]);
  }
  return line;
}

}  // namespace

// Scraped texts may hold TABs and line breaks (a size text without a size is
// a whole piece of the page), which would split one result over several
// fields or lines. Other controls would reach the terminal raw: C1 controls
// (U+009B is an 8-bit CSI) and the bidirectional controls that reorder what
// follows them on the line.
bool IsTerminalControl(char16_t c) {
  return c < u' ' || (c >= u'\x7f' && c <= u'\x9f') || (c >= u'\u202a' && c <= u'\u202e') ||
         (c >= u'\u2066' && c <= u'\u2069');
}

std::string PlainField(std::u16string_view text) {
  std::u16string field(text);
  for (char16_t& c : field) {
    if (IsTerminalControl(c))
      c = u' ';
  }
  return ToUtf8(field);
}

std::u16string JoinWords(const std::vector<std::string>& words) {
  std::u16string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0)
      text.push_back(u' ');
    text += FromUtf8(words[i]);
  }
  return text;
}

std::string CatalogueLine(const wire::CatalogueItem& item) {
  return JoinFields({item.Name, FormatSize(item.Size), item.Ed2k});
}

std::string CatalogueJson(const wire::CatalogueItem& item) {
  Json object;
  object["name"] = ToUtf8(item.Name);
  object["ed2k"] = ToUtf8(item.Ed2k);
  object["size"] = ToUtf8(item.Size);
  return OneLineJson(object);
}

std::string PowerLine(const PowerRecord& record, std::u16string_view address) {
  return JoinFields({record.Name, record.Size, address});
}

std::string PowerJson(const PowerRecord& record) {
  Json object;
  object["name"] = ToUtf8(record.Name);
  object["size"] = ToUtf8(record.Size);
  object["detail"] = ToUtf8(record.Detail);
  object["page"] = record.Page;
  return OneLineJson(object);
}

std::string PowerJsonWithLink(const PowerRecord& record, std::u16string_view link) {
  Json object;
  object["name"] = ToUtf8(record.Name);
  object["size"] = ToUtf8(record.Size);
  object["ed2k"] = ToUtf8(link);
  object["page"] = record.Page;
  return OneLineJson(object);
}

}  // namespace kelvane::cli
