#include "server/Keywords.h"

#include <algorithm>
#include <unordered_set>

#include <unicode/uchar.h>

namespace kelvane::server {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// The next code point of UTF-8 text; kInvalid (one byte consumed) for a byte
// that starts no well-formed sequence.
char32_t NextCodePoint(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(pos);
  if (first < 0x80) {
    ++pos;
    return first;
  }
  size_t length = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((first & 0xE0) == 0xC0) {
    length = 2, c = first & 0x1F, min = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, c = first & 0x0F, min = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, c = first & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kInvalid;
  }
  if (pos + length > text.size()) {
    ++pos;
    return kInvalid;
  }
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kInvalid;
    }
    c = (c << 6) | (next & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kInvalid;
  }
  pos += length;
  return c;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

enum class Kind { kSeparator, kCjk, kWord };

Kind KindOf(char32_t c) {
  if (c == kInvalid)
    return Kind::kSeparator;
  if (c < 0x80) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return alnum ? Kind::kWord : Kind::kSeparator;
  }
  if (IsCjk(c))
    return Kind::kCjk;
  return u_isalnum(static_cast<UChar32>(c)) ? Kind::kWord : Kind::kSeparator;
}

char32_t Fold(char32_t c) {
  if (c < 0x80)
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// Walks the text once and reports its pieces: each word, and each run of CJK
// characters (as UTF-8 pieces, one per character).
template <typename OnWord, typename OnCjkRun>
void Split(std::string_view text, OnWord onWord, OnCjkRun onCjkRun) {
  std::string word;
  std::vector<std::string> run;
  auto flush = [&] {
    if (!word.empty()) {
      onWord(word);
      word.clear();
    }
    if (!run.empty()) {
      onCjkRun(run);
      run.clear();
    }
  };
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = NextCodePoint(text, pos);
    switch (KindOf(c)) {
      case Kind::kWord:
        if (!run.empty())
          flush();
        AppendUtf8(word, Fold(c));
        break;
      case Kind::kCjk: {
        if (!word.empty())
          flush();
        std::string one;
        AppendUtf8(one, c);
        run.push_back(std::move(one));
        break;
      }
      case Kind::kSeparator:
        flush();
        break;
    }
  }
  flush();
}

}  // namespace

bool IsCjk(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF)      // hangul jamo
         || (c >= 0x2E80 && c <= 0x2FDF)   // CJK and Kangxi radicals
         || c == 0x3005 || c == 0x3006 || c == 0x3007  // 々 〆 〇
         || (c >= 0x3040 && c <= 0x30FF)   // hiragana, katakana
         || (c >= 0x3130 && c <= 0x318F)   // hangul compatibility jamo
         || (c >= 0x31F0 && c <= 0x31FF)   // katakana phonetic extensions
         || (c >= 0x3400 && c <= 0x4DBF)   // Han extension A
         || (c >= 0x4E00 && c <= 0x9FFF)   // Han
         || (c >= 0xA960 && c <= 0xA97F)   // hangul jamo extended A
         || (c >= 0xAC00 && c <= 0xD7FF)   // hangul syllables, jamo extended B
         || (c >= 0xF900 && c <= 0xFAFF)   // Han compatibility
         || (c >= 0xFF66 && c <= 0xFFDC)   // half-width katakana and hangul
         || (c >= 0x20000 && c <= 0x3134F);  // Han extensions B to G
}

std::vector<KeywordToken> KeywordTokens(std::string_view keywords) {
  std::vector<KeywordToken> tokens;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string text, bool prefix) {
    const std::string key = (prefix ? "w" : "c") + text;
    if (seen.insert(key).second)
      tokens.push_back(KeywordToken{std::move(text), prefix});
  };
  Split(
      keywords, [&](const std::string& word) { add(word, true); },
      [&](const std::vector<std::string>& run) {
        if (run.size() == 1) {
          add(run[0], false);
          return;
        }
        for (size_t i = 0; i + 1 < run.size(); ++i)
          add(run[i] + run[i + 1], false);
      });
  return tokens;
}

std::vector<std::string> NameTokens(std::string_view name) {
  std::vector<std::string> tokens;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string text) {
    if (seen.insert(text).second)
      tokens.push_back(std::move(text));
  };
  Split(
      name, [&](const std::string& word) { add(word); },
      [&](const std::vector<std::string>& run) {
        for (size_t i = 0; i < run.size(); ++i) {
          add(run[i]);
          if (i + 1 < run.size())
            add(run[i] + run[i + 1]);
        }
      });
  return tokens;
}

std::string NameIndexText(std::string_view name) {
  std::string text;
  for (const std::string& token : NameTokens(name)) {
    if (!text.empty())
      text.push_back(' ');
    text += token;
  }
  return text;
}

bool NameMatches(std::string_view name, std::string_view keywords) {
  const auto wanted = KeywordTokens(keywords);
  if (wanted.empty())
    return false;
  const auto tokens = NameTokens(name);
  return std::all_of(wanted.begin(), wanted.end(), [&](const KeywordToken& token) {
    return std::any_of(tokens.begin(), tokens.end(), [&](const std::string& have) {
      if (!token.Prefix)
        return have == token.Text;
      return have.size() >= token.Text.size() && have.compare(0, token.Text.size(), token.Text) == 0;
    });
  });
}

}  // namespace kelvane::server
