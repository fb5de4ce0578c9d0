#include "wire/CatalogueAnswer.h"

#include <iterator>

#include <nlohmann/json.hpp>

#include "support/CodePage.h"

namespace kelvane {
namespace {

using Json = nlohmann::json;

bool IsHigh(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLow(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The answer text as the UTF-8 bytes the JSON reader takes, made a few at a
// time from the UTF-16 text: the text is never copied whole. On the way, a
// lone surrogate becomes U+FFFD, and so does the escape of one inside a
// string, which the reader would otherwise refuse with the whole answer.
class Utf8Source {
 public:
  explicit Utf8Source(std::u16string_view text) : text_(text) { Fill(); }

  bool AtEnd() const { return next_ == filled_; }
  char Current() const { return bytes_[next_]; }
  void Advance() {
    if (++next_ == filled_)
      Fill();
  }

 private:
  static constexpr size_t kEscapeLength = 6;  // "\uXXXX"

  // The value of "\uXXXX" at `at`, or -1 when there is none.
  long EscapeAt(size_t at) const {
    if (at + kEscapeLength > text_.size() || text_[at] != u'\\' || text_[at + 1] != u'u')
      return -1;
    long value = 0;
    for (size_t i = at + 2; i < at + kEscapeLength; ++i) {
      const char16_t c = text_[i];
      int digit;
      if (c >= u'0' && c <= u'9')
        digit = c - u'0';
      else if (c >= u'a' && c <= u'f')
        digit = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F')
        digit = c - u'A' + 10;
      else
        return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  void Put(char c) { bytes_[filled_++] = c; }
  void PutText(size_t at, size_t length) {
    for (size_t i = at; i < at + length; ++i)
      Put(static_cast<char>(text_[i]));  // ASCII: escapes only
  }
  void PutCodePoint(char32_t c) {
    if (c < 0x80) {
      Put(static_cast<char>(c));
    } else if (c < 0x800) {
      Put(static_cast<char>(0xC0 | (c >> 6)));
      Put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      Put(static_cast<char>(0xE0 | (c >> 12)));
      Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      Put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      Put(static_cast<char>(0xF0 | (c >> 18)));
      Put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      Put(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }

  // The bytes of the next character, or of the next escape in a string.
  void Fill() {
    next_ = filled_ = 0;
    if (at_ >= text_.size())
      return;
    const char16_t c = text_[at_];
    if (in_string_ && c == u'\\') {
      const long escape = EscapeAt(at_);
      if (escape >= 0) {
        if (IsHigh(escape) && IsLow(EscapeAt(at_ + kEscapeLength))) {
          PutText(at_, 2 * kEscapeLength);
          at_ += 2 * kEscapeLength;
        } else if (IsHigh(escape) || IsLow(escape)) {
          for (char e : std::string_view("\\ufffd"))
            Put(e);
          at_ += kEscapeLength;
        } else {
          PutText(at_, kEscapeLength);
          at_ += kEscapeLength;
        }
        return;
      }
      // Any other escape goes as it is, with the character it escapes, so
      // that an escaped quote does not end the string.
      Put('\\');
      ++at_;
      if (at_ < text_.size() && text_[at_] < 0x80) {
        Put(static_cast<char>(text_[at_]));
        ++at_;
      }
      return;
    }
    if (c == u'"')
      in_string_ = !in_string_;
    if (IsHigh(c) && at_ + 1 < text_.size() && IsLow(text_[at_ + 1])) {
      PutCodePoint(0x10000 + ((char32_t{c} - 0xD800) << 10) + (text_[at_ + 1] - 0xDC00));
      at_ += 2;
      return;
    }
    PutCodePoint(IsHigh(c) || IsLow(c) ? char32_t{0xFFFD} : char32_t{c});
    ++at_;
  }

  std::u16string_view text_;
  size_t at_ = 0;
  bool in_string_ = false;
  char bytes_[2 * kEscapeLength];
  size_t next_ = 0;
  size_t filled_ = 0;
};

// The JSON reader walks a source through this iterator; the end iterator
// has no source.
class Utf8Iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  Utf8Iterator() = default;
  explicit Utf8Iterator(Utf8Source* source) : source_(source) {}

  char operator*() const { return source_->Current(); }
  Utf8Iterator& operator++() {
    source_->Advance();
    return *this;
  }
  bool operator==(const Utf8Iterator& other) const { return Done() == other.Done(); }
  bool operator!=(const Utf8Iterator& other) const { return !(*this == other); }

 private:
  bool Done() const { return source_ == nullptr || source_->AtEnd(); }
  Utf8Source* source_ = nullptr;
};

// Reads the answer's events without ever holding the whole answer as a
// value: each object of the array becomes an item as soon as it ends.
// Depth is counted and bounded; the JSON reader itself keeps its own state
// in a list, not on the stack.
class AnswerReader {
 public:
  using Each = std::function<void(std::optional<CatalogueItem>)>;

  // Without `each` the answer is only checked.
  explicit AnswerReader(const Each* each) : each_(each) {}

  // True once the answer array has ended.
  bool Complete() const { return complete_; }

  bool null() { return Scalar(Json()); }
  bool boolean(bool value) { return Scalar(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return Scalar(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return Scalar(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string&) { return Scalar(Json(value)); }
  bool binary(Json::binary_t&) { return false; }

  bool string(std::string& value) {
    if (depth_ == 0)
      return false;  // a string, not an array
    if (depth_ == 1)
      return Element(std::nullopt);
    if (depth_ == 2) {
      if (member_ != nullptr)
        *member_ = FromUtf8(value);
      return true;
    }
    return Inner(Json(std::move(value)));
  }

  bool start_array(std::size_t) { return Open(Json::array()); }
  bool start_object(std::size_t) { return Open(Json::object()); }

  bool key(std::string& name) {
    if (depth_ == 2) {
      member_ = nullptr;
      if (item_ && name == wire::kNameMember)
        member_ = &item_->Name;
      else if (item_ && name == wire::kEd2kMember)
        member_ = &item_->Ed2k;
      else if (item_ && name == wire::kSizeMember)
        member_ = &item_->Size;
    } else if (capturing_) {
      key_ = std::move(name);
    }
    return true;
  }

  bool end_array() { return Close(); }
  bool end_object() { return Close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  bool Scalar(Json value) {
    if (depth_ == 0)
      return false;  // a single value, not an array
    if (depth_ == 1)
      return Element(std::nullopt);
    if (depth_ == 2) {
      if (member_ != nullptr)
        *member_ = value.is_null() ? std::u16string() : FromUtf8(value.dump());
      return true;
    }
    return Inner(std::move(value));
  }

  bool Open(Json container) {
    if (++depth_ > kMaxAnswerDepth)
      return false;
    if (depth_ == 1 && !container.is_array())
      return false;
    if (depth_ == 2) {
      member_ = nullptr;
      if (!container.is_object())
        return Element(std::nullopt);
      item_.emplace();  // an element that carries a resource
    } else if (depth_ == 3 && member_ != nullptr) {
      // The value of one of our members that is not a string: kept, up to
      // the bounded depth, to be written out as JSON text when it ends.
      capturing_ = true;
      captured_ = std::move(container);
      open_.assign(1, &captured_);
    } else if (depth_ > 3 && capturing_) {
      Json* inner = Add(std::move(container));
      open_.push_back(inner);
    }
    return true;
  }

  bool Close() {
    if (depth_ == 0)
      return false;
    if (capturing_) {
      open_.pop_back();
      if (depth_ == 3) {
        *member_ = FromUtf8(captured_.dump());
        captured_ = Json();
        capturing_ = false;
      }
    }
    if (depth_ == 2 && item_) {
      std::optional<CatalogueItem> done = std::move(item_);
      item_.reset();
      member_ = nullptr;
      --depth_;
      return Element(std::move(done));
    }
    if (--depth_ == 0)
      complete_ = true;
    return true;
  }

  Json* Add(Json value) {
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  bool Inner(Json value) {
    if (capturing_)
      Add(std::move(value));
    return true;
  }

  bool Element(std::optional<CatalogueItem> item) {
    if (each_ != nullptr)
      (*each_)(std::move(item));
    return true;
  }

  const Each* each_;
  int depth_ = 0;
  bool complete_ = false;
  std::optional<CatalogueItem> item_;  // the element object being read
  std::u16string* member_ = nullptr;   // where the current member's value goes
  bool capturing_ = false;
  Json captured_;
  std::vector<Json*> open_;  // the open containers of the captured value
  std::string key_;
};

bool ReadAnswer(std::u16string_view json, const AnswerReader::Each* each) {
  Utf8Source source(json);
  AnswerReader reader(each);
  // Not strict: the text after the first complete value is not read.
  const bool read = Json::sax_parse(Utf8Iterator(&source), Utf8Iterator(), &reader,
                                    nlohmann::json::input_format_t::json, false);
  return read && reader.Complete();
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

std::string WriteCatalogueAnswer(const std::vector<CatalogueEntry>& entries) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const CatalogueEntry& entry : entries) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item[std::string(wire::kNameMember)] = entry.Name;
    item[std::string(wire::kEd2kMember)] = entry.Ed2k;
    item[std::string(wire::kSizeMember)] = std::to_string(entry.Size);
    answer.push_back(std::move(item));
  }
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kelvane
