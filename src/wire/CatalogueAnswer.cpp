#include "wire/CatalogueAnswer.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "support/CodePage.h"
#include "support/TextHelpers.h"
#include "support/Utf8.h"

namespace kelvane::wire {
namespace {

using Json = nlohmann::json;

// Appends `text` as a JSON string: quotes, backslashes and control
// characters escaped, everything else as it is. Text that is not UTF-8 goes
// through the JSON library, which writes its bad bytes as U+FFFD.
void AppendJsonString(std::string& out, std::string_view text) {
  if (!IsWellFormedUtf8(text)) {
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t plain = 0;  // start of the run not yet written
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, plain, text.size() - plain);
  out += '"';
}

bool SameName(std::u16string_view name, std::string_view ascii) {
  return std::equal(name.begin(), name.end(), ascii.begin(), ascii.end(),
                    [](char16_t a, char b) { return a == static_cast<unsigned char>(b); });
}

// Reads the answer straight from its UTF-16 text: a string member is decoded
// into its item's text and nowhere else, with no UTF-8 copy and no token
// buffer. Each object of the array becomes an item as soon as it ends.
// Recursion follows the nesting and stops at kMaxAnswerDepth.
class AnswerReader {
 public:
  using Each = std::function<void(std::optional<CatalogueItem>)>;

  // Without `each` the answer is only checked.
  AnswerReader(std::u16string_view text, const Each* each) : text_(text), each_(each) {}

  // True when the text starts with a complete, readable answer array.
  bool Read() {
    if (!text_.empty() && text_[0] == u'\uFEFF')
      at_ = 1;  // a byte order mark
    SkipSpace();
    if (at_ >= text_.size() || text_[at_] != u'[')
      return false;
    ++at_;
    SkipSpace();
    if (Take(u']'))
      return true;
    while (true) {
      if (!Element())
        return false;
      SkipSpace();
      if (Take(u']'))
        return true;  // the rest of the text is not read
      if (!Take(u','))
        return false;
      SkipSpace();
    }
  }

 private:
  static constexpr size_t kEscapeLength = 6;  // "\uXXXX"

  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == u' ' || text_[at_] == u'\t' ||
                                  text_[at_] == u'\n' || text_[at_] == u'\r'))
      ++at_;
  }
  bool Take(char16_t c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // One array position, at depth 2.
  bool Element() {
    if (at_ < text_.size() && text_[at_] == u'{') {
      ++at_;
      std::optional<CatalogueItem> item;
      item.emplace();
      if (!Members(*item))
        return false;
      Hand(std::move(item));
      return true;
    }
    if (!Value(2))
      return false;
    Hand(std::nullopt);
    return true;
  }

  // The members of an element object, after its "{".
  bool Members(CatalogueItem& item) {
    SkipSpace();
    if (Take(u'}'))
      return true;
    std::u16string name;
    while (true) {
      if (!String(each_ != nullptr ? &name : nullptr))
        return false;
      SkipSpace();
      if (!Take(u':'))
        return false;
      SkipSpace();
      std::u16string* member = nullptr;
      if (each_ != nullptr) {
        if (SameName(name, kNameMember))
          member = &item.Name;
        else if (SameName(name, kEd2kMember))
          member = &item.Ed2k;
        else if (SameName(name, kSizeMember))
          member = &item.Size;
      }
      if (!MemberValue(member))
        return false;
      SkipSpace();
      if (Take(u'}'))
        return true;
      if (!Take(u','))
        return false;
      SkipSpace();
    }
  }

  // A member's value, at depth 3, written into `member` when there is one.
  bool MemberValue(std::u16string* member) {
    if (at_ >= text_.size())
      return false;
    if (text_[at_] == u'"')
      return String(member);
    const size_t from = at_;
    if (!Value(3))
      return false;
    if (member == nullptr)
      return true;
    const std::u16string_view value = text_.substr(from, at_ - from);
    if (value == u"null") {
      member->clear();
      return true;
    }
    if (value == u"true" || value == u"false") {
      member->assign(value);
      return true;
    }
    std::optional<std::u16string> written = JsonText(from, at_);
    if (!written)
      return false;
    *member = std::move(*written);
    return true;
  }

  // Any value at `depth` (the answer array being 1), only checked.
  bool Value(int depth) {
    if (at_ >= text_.size())
      return false;
    const char16_t c = text_[at_];
    if (c == u'[' || c == u'{') {
      if (depth > kMaxAnswerDepth)
        return false;
      const bool object = c == u'{';
      const char16_t close = object ? u'}' : u']';
      ++at_;
      SkipSpace();
      if (Take(close))
        return true;
      while (true) {
        if (object) {
          if (!String(nullptr))
            return false;
          SkipSpace();
          if (!Take(u':'))
            return false;
          SkipSpace();
        }
        if (!Value(depth + 1))
          return false;
        SkipSpace();
        if (Take(close))
          return true;
        if (!Take(u','))
          return false;
        SkipSpace();
      }
    }
    if (c == u'"')
      return String(nullptr);
    if (c == u'-' || (c >= u'0' && c <= u'9'))
      return Number();
    for (std::u16string_view word : {u"true", u"false", u"null"}) {
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        return true;
      }
    }
    return false;
  }

  bool Digits() {
    const size_t from = at_;
    while (at_ < text_.size() && text_[at_] >= u'0' && text_[at_] <= u'9')
      ++at_;
    return at_ > from;
  }

  bool Number() {
    const size_t from = at_;
    Take(u'-');
    if (!Take(u'0') && !Digits())
      return false;
    bool plain = true;
    if (Take(u'.')) {
      plain = false;
      if (!Digits())
        return false;
    }
    if (Take(u'e') || Take(u'E')) {
      plain = false;
      if (!Take(u'+'))
        Take(u'-');
      if (!Digits())
        return false;
    }
    // A number too large for a double is refused as a whole answer; a short
    // whole number always fits.
    constexpr size_t kAlwaysFits = 18;
    if (plain && at_ - from <= kAlwaysFits)
      return true;
    return JsonText(from, at_).has_value();
  }

  // The compact JSON text of the value between `from` and `to`, already
  // checked, or nothing when the JSON library refuses it (a number out of
  // range). Used only for the short values written back as text: numbers,
  // and the objects or arrays given as one of our members.
  std::optional<std::u16string> JsonText(size_t from, size_t to) const {
    const Json parsed = Json::parse(JsonBytes(text_.substr(from, to - from)), nullptr, false);
    if (parsed.is_discarded())
      return std::nullopt;
    return FromUtf8(parsed.dump());
  }

  // A checked value as the UTF-8 bytes the JSON library reads. Its strings
  // are written again from their text, in which a lone surrogate, raw or
  // escaped, is U+FFFD (the library refuses the escape of one); all else in
  // a checked value is ASCII and stays as it is.
  static std::string JsonBytes(std::u16string_view value) {
    AnswerReader reader(value, nullptr);
    std::string bytes;
    std::u16string text;
    while (reader.at_ < value.size()) {
      if (value[reader.at_] != u'"') {
        bytes.push_back(static_cast<char>(value[reader.at_++]));
        continue;
      }
      reader.String(&text);
      AppendJsonString(bytes, ToUtf8(text));
    }
    return bytes;
  }

  // The value of "\uXXXX" at `at`, or -1 when there is none.
  long EscapeAt(size_t at) const {
    if (at + kEscapeLength > text_.size() || text_[at] != u'\\' || text_[at + 1] != u'u')
      return -1;
    long value = 0;
    for (size_t i = at + 2; i < at + kEscapeLength; ++i) {
      const int digit = HexDigitValue(text_[i]);
      if (digit < 0)
        return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  // One character of a string at `at`, which is not its closing quote: the
  // units it stands for (none when it is malformed), how many units of the
  // text it takes and, when `out` is given, the units appended to it.
  size_t Character(size_t at, size_t& taken, std::u16string* out) const {
    const char16_t c = text_[at];
    if (c == u'\\') {
      if (at + 1 >= text_.size())
        return 0;
      char16_t plain;
      switch (text_[at + 1]) {
        case u'"':
          plain = u'"';
          break;
        case u'\\':
          plain = u'\\';
          break;
        case u'/':
          plain = u'/';
          break;
        case u'b':
          plain = u'\b';
          break;
        case u'f':
          plain = u'\f';
          break;
        case u'n':
          plain = u'\n';
          break;
        case u'r':
          plain = u'\r';
          break;
        case u't':
          plain = u'\t';
          break;
        case u'u': {
          const long escape = EscapeAt(at);
          if (escape < 0)
            return 0;
          taken = kEscapeLength;
          if (IsHighSurrogate(escape)) {
            const long low = EscapeAt(at + kEscapeLength);
            if (IsLowSurrogate(low)) {
              taken = 2 * kEscapeLength;
              if (out != nullptr) {
                out->push_back(static_cast<char16_t>(escape));
                out->push_back(static_cast<char16_t>(low));
              }
              return 2;
            }
          }
          if (out != nullptr)
            out->push_back(IsSurrogate(escape) ? u'\uFFFD' : static_cast<char16_t>(escape));
          return 1;
        }
        default:
          return 0;
      }
      taken = 2;
      if (out != nullptr)
        out->push_back(plain);
      return 1;
    }
    if (c < 0x20)
      return 0;  // a control character must be escaped
    if (IsHighSurrogate(c) && at + 1 < text_.size() && IsLowSurrogate(text_[at + 1])) {
      taken = 2;
      if (out != nullptr)
        out->append(text_.substr(at, 2));
      return 2;
    }
    taken = 1;
    if (out != nullptr)
      out->push_back(IsSurrogate(c) ? u'\uFFFD' : c);
    return 1;
  }

  // A string at `at_`; its text replaces `out` when given. The string is
  // checked and measured first, so that `out` is sized once, exactly.
  bool String(std::u16string* out) {
    if (!Take(u'"'))
      return false;
    const size_t from = at_;
    size_t units = 0;
    size_t at = from;
    while (true) {
      if (at >= text_.size())
        return false;
      if (text_[at] == u'"')
        break;
      size_t taken = 0;
      const size_t made = Character(at, taken, nullptr);
      if (made == 0)
        return false;
      units += made;
      at += taken;
    }
    const size_t end = at;
    at_ = end + 1;
    if (out == nullptr)
      return true;
    out->clear();
    if (out->capacity() > units)
      out->shrink_to_fit();
    out->reserve(units);
    for (at = from; at < end;) {
      size_t taken = 0;
      Character(at, taken, out);
      at += taken;
    }
    return true;
  }

  void Hand(std::optional<CatalogueItem> item) {
    if (each_ != nullptr)
      (*each_)(std::move(item));
  }

  std::u16string_view text_;
  const Each* each_;
  size_t at_ = 0;
};

bool ReadAnswer(std::u16string_view json, const AnswerReader::Each* each) {
  return AnswerReader(json, each).Read();
}

}  // namespace

std::optional<std::vector<std::optional<CatalogueItem>>> ReadCatalogueAnswer(
    std::u16string_view json) {
  std::vector<std::optional<CatalogueItem>> items;
  const AnswerReader::Each collect = [&items](std::optional<CatalogueItem> item) {
    items.push_back(std::move(item));
  };
  if (!ReadAnswer(json, &collect))
    return std::nullopt;
  return items;
}

bool ForEachCatalogueItem(std::u16string_view json, const AnswerReader::Each& each) {
  if (!ReadAnswer(json, nullptr))
    return false;
  return ReadAnswer(json, &each);
}

// Written directly rather than through a JSON document: the service writes
// an answer for every search, and the document cost more than the search.
std::string WriteCatalogueAnswer(const std::vector<CatalogueEntry>& entries) {
  std::string out;
  size_t estimate = 2;
  for (const CatalogueEntry& entry : entries) {
    estimate += entry.Name.size() + entry.Ed2k.size() + 64;
  }
  out.reserve(estimate);
  out += '[';
  for (const CatalogueEntry& entry : entries) {
    if (out.size() > 1) {
      out += ',';
    }
    out += "{\"";
    out += kNameMember;
    out += "\":";
    AppendJsonString(out, entry.Name);
    out += ",\"";
    out += kEd2kMember;
    out += "\":";
    AppendJsonString(out, entry.Ed2k);
    out += ",\"";
    out += kSizeMember;
    out += "\":\"";
    out += std::to_string(entry.Size);
    out += "\"}";
  }
  out += ']';
  return out;
}

}  // namespace kelvane::wire
