// Compact, readable pictures of parse results for the parser's tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "html/HtmlParser.h"
#include "support/CodePage.h"

namespace kelvane::testing {

inline std::string Utf8(std::u16string_view text) {
  return ToUtf8(text);
}

inline std::string IndexText(const TclHtmlParser& parser, const TclHtmlTag* tag) {
  return tag == nullptr ? "-" : std::to_string(parser.Tags().IndexOf(tag));
}

// One word per tag: `"text"@pos`, `<source>@pos`, `</name>@pos`, each
// followed by `^i` when the tag has an owner (i = its index in Tags).
inline std::string Signature(const TclHtmlParser& parser) {
  std::string out;
  for (const TclHtmlTag* tag : parser.Tags()) {
    if (!out.empty()) {
      out += ' ';
    }
    if (tag->IsText()) {
      out += '"' + Utf8(tag->TagSource()) + '"';
    } else if (tag->IsClosingTag()) {
      out += "</" + Utf8(tag->Name()) + '>';
    } else {
      out += '<' + Utf8(tag->TagSource()) + '>';
    }
    out += '@' + std::to_string(tag->InnerTextPos());
    if (tag->Owner() != nullptr) {
      out += '^' + IndexText(parser, tag->Owner());
    }
  }
  return out;
}

// `name="value"@pos` per attribute, `name@0` for one without a value.
inline std::string Attributes(const TclHtmlTag* tag) {
  std::string out;
  for (std::int32_t k = 0; k < tag->AttributeCount(); ++k) {
    const TclHtmlAttribute* attribute = tag->Attributes(k);
    if (!out.empty()) {
      out += ' ';
    }
    out += Utf8(attribute->Name());
    if (attribute->InnerTextPos() != 0 || !attribute->Value().empty()) {
      out += "=\"" + Utf8(attribute->Value()) + '"';
    }
    out += '@' + std::to_string(attribute->InnerTextPos());
  }
  return out;
}

// The indexes in Tags of the entries of a list, space separated.
inline std::string Indexes(const TclHtmlParser& parser, const TclHtmlTagList& list) {
  std::string out;
  for (const TclHtmlTag* tag : list) {
    if (!out.empty()) {
      out += ' ';
    }
    out += IndexText(parser, tag);
  }
  return out;
}

inline std::u16string U(std::string_view utf8) {
  return FromUtf8(utf8);
}

// The HTML of a case as readable one-line text: control characters as "\r",
// "\n", "\t" or "\xNN".
inline std::string Printable(std::u16string_view html) {
  std::string out;
  for (char c : Utf8(html)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// A test name for case `index` of a table that shows its HTML: the number,
// then the ASCII letters and digits of the HTML with every run of other
// characters as one "_" (test names allow nothing else), e.g. "07_x_a_b_c".
inline std::string CaseName(size_t index, std::u16string_view html, std::string_view suffix = {}) {
  std::string name = (index < 10 ? "0" : "") + std::to_string(index) + "_";
  for (char16_t c : html) {
    const bool keep =
        (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    if (keep) {
      name.push_back(static_cast<char>(c));
    } else if (name.back() != '_') {
      name.push_back('_');
    }
    if (name.size() >= 48) {
      break;
    }
  }
  while (name.back() == '_') {
    name.pop_back();
  }
  if (!suffix.empty()) {
    name.append("_").append(suffix);
  }
  return name;
}

}  // namespace kelvane::testing
