// How names and keywords are cut into tokens, the same for every storage.
//
// A name is indexed as: every CJK character (Han, kana, hangul) alone, every
// pair of neighbouring CJK characters, and every word: a run of other letters
// and digits, case-folded. Anything else (blanks, punctuation, symbols) only
// separates.
//
// Keywords match a name when every one of their tokens does:
//   - a pair of neighbouring CJK characters must occur in the name as a pair;
//   - a CJK character without a CJK neighbour must occur in the name;
//   - a word must begin a word of the name ("ubun" finds "Ubuntu-22.04",
//     "2024" finds "2024年").
// Keywords with no token match nothing. Keywords are never syntax: quotes,
// "*", "-", AND, NEAR and the like are plain text (the punctuation separates,
// "AND" is the word "and").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane::server {

struct KeywordToken {
  std::string Text;     // UTF-8, case-folded
  bool Prefix = false;  // a word: matches the words of the name it begins
};

// The tokens of the keywords (UTF-8; invalid bytes separate), each once, in
// order of first appearance.
std::vector<KeywordToken> KeywordTokens(std::string_view keywords);

// The tokens of a name, each once, in order of first appearance.
std::vector<std::string> NameTokens(std::string_view name);

// The name's tokens joined by single blanks: the text a storage indexes.
std::string NameIndexText(std::string_view name);

// Whether `c` (a code point) is a CJK character in the sense above.
bool IsCjk(char32_t c);

// Whether the name matches the keywords: the rules above, applied directly.
// The storages must agree with it; tests compare them.
bool NameMatches(std::string_view name, std::string_view keywords);

}  // namespace kelvane::server
