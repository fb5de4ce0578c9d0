#include "ResultText.h"

#include <nlohmann/json.hpp>

#include "core/FormatSize.h"
#include "support/CodePage.h"
#include "support/TextHelpers.h"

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

std::string OneLineJson(const Json& object) {
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Scraped texts may hold TABs and line breaks (a size text without a size is
// a whole piece of the page), which would split one result over several
// fields or lines.
std::string PlainField(std::u16string_view text) {
  std::u16string field(text);
  for (char16_t& c : field) {
    if (c < u' ' || c == u'\x7f')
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

std::u16string CatalogueKeywords(std::u16string_view text) {
  std::u16string keywords;
  for (char16_t c : text) {
    if (c != u' ')
      keywords.push_back(c);
  }
  return keywords;
}

std::string PowerKeywords(std::u16string_view text) {
  return ToAnsi(TrimControls(text));
}

std::u16string PanelSizeText(std::u16string_view size) {
  return size.size() > 5 ? std::u16string(size.substr(5)) : std::u16string();
}

std::string CatalogueLine(const CatalogueItem& item) {
  return JoinFields({item.Name, FormatSize(item.Size), item.Ed2k});
}

std::string CatalogueJson(const CatalogueItem& item) {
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
