/*
 * Cuts UTF-8 text into the tokens that index names and match keywords. Split walks the text once,
 * classes each code point with KindOf as word, CJK or separator, and hands each finished word
 * (folded by Fold) and each CJK run to callbacks. NameTokens and KeywordTokens build different
 * tokens from the same runs, and NameMatches compares the two sets, so the three depend on one
 * another.
 */
#include "server/Keywords.h"

#include <algorithm>
#include <unordered_set>

#include <unicode/uchar.h>

#include "support/Utf8.h"

namespace kelvane::server {
namespace {

enum class Kind { kSeparator, kCjk, kWord };

// Invalid UTF-8 separates, and ASCII is judged without ICU. Other code points get the CJK test
// before ICU's u_isalnum, so a CJK character never joins a word.
Kind KindOf(char32_t c) {
  if (c == kInvalidCodePoint)
    return Kind::kSeparator;
  if (c < 0x80) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return alnum ? Kind::kWord : Kind::kSeparator;
  }
  if (IsCjk(c))
    return Kind::kCjk;
  return u_isalnum(static_cast<UChar32>(c)) ? Kind::kWord : Kind::kSeparator;
}

// Simple default case folding maps one code point to one, so "É" becomes "é" and a folded word
// keeps its character count.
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
    const char32_t c = NextUtf8CodePoint(text, pos);
    switch (KindOf(c)) {
      case Kind::kWord:
        // A word closes a CJK run and a run closes a word, so "2024年" gives the word "2024" and
        // the run [年].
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
  return (c >= 0x1100 && c <= 0x11FF)                  // hangul jamo
         || (c >= 0x2E80 && c <= 0x2FDF)               // CJK and Kangxi radicals
         || c == 0x3005 || c == 0x3006 || c == 0x3007  // 々 〆 〇
         || (c >= 0x3040 && c <= 0x30FF)               // hiragana, katakana
         || (c >= 0x3130 && c <= 0x318F)               // hangul compatibility jamo
         || (c >= 0x31F0 && c <= 0x31FF)               // katakana phonetic extensions
         || (c >= 0x3400 && c <= 0x4DBF)               // Han extension A
         || (c >= 0x4E00 && c <= 0x9FFF)               // Han
         || (c >= 0xA960 && c <= 0xA97F)               // hangul jamo extended A
         || (c >= 0xAC00 && c <= 0xD7FF)               // hangul syllables, jamo extended B
         || (c >= 0xF900 && c <= 0xFAFF)               // Han compatibility
         || (c >= 0xFF66 && c <= 0xFFDC)               // half-width katakana and hangul
         || (c >= 0x20000 && c <= 0x3134F);            // Han extensions B to G
}

std::vector<KeywordToken> KeywordTokens(std::string_view keywords) {
  std::vector<KeywordToken> tokens;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string text, bool prefix) {
    // The leading mark keeps a word and a CJK token of the same text apart in seen.
    const std::string key = (prefix ? "w" : "c") + text;
    if (seen.insert(key).second)
      tokens.push_back(KeywordToken{std::move(text), prefix});
  };
  Split(
      keywords, [&](const std::string& word) { add(word, true); },
      [&](const std::vector<std::string>& run) {
        // A lone CJK character must occur as it is. A longer run gives only its neighbouring
        // pairs, so "日本語" gives "日本" and "本語" and never the single characters.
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
        // Each character and each neighbouring pair, so "日本語" gives 日, 日本, 本, 本語 and 語: whatever
        // KeywordTokens makes from a run is among these.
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
  // Keywords with no token, being empty or only punctuation, match nothing rather than everything.
  if (wanted.empty())
    return false;
  const auto tokens = NameTokens(name);
  return std::all_of(wanted.begin(), wanted.end(), [&](const KeywordToken& token) {
    return std::any_of(tokens.begin(), tokens.end(), [&](const std::string& have) {
      // A CJK token must equal a name token. A word only needs to begin one, so "ubun" matches
      // "ubuntu".
      if (!token.Prefix)
        return have == token.Text;
      return have.size() >= token.Text.size() &&
             have.compare(0, token.Text.size(), token.Text) == 0;
    });
  });
}

}  // namespace kelvane::server
