// Small text routines shared by the power-search workers: cutting a piece out
// of a web page between markers, and the URL query encoding of keywords.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// The text after the first `EndMark` that follows the first `StartMark`, up to
// (not including) the first character equal to `Stop` (ASCII letters compared
// without case), or to the end of `Source`; characters up to U+0020 are
// trimmed from both ends. Empty when either marker is missing. `Stop` must be
// a single character to stop anything.
std::u16string TextBetween(std::u16string_view Source, std::u16string_view StartMark,
                           std::u16string_view EndMark, std::u16string_view Stop);

// Encodes bytes for the query part of a URL: letters, digits and
// "!$'()*-.@_" stay, a space becomes "+", every other byte "%XX" (upper
// case). A zero byte ends the input.
std::string FormEncode(std::string_view Bytes);

// The form encoding shared by the query and the form post encodings: a byte
// for which `keep` holds stays, a space becomes "+", every other byte "%XX"
// (upper case).
std::string PercentEncode(std::string_view bytes, bool (*keep)(unsigned char));

// The value of a hexadecimal digit in either case, -1 for any other character.
constexpr int HexDigitValue(char32_t c) noexcept {
  if (c >= U'0' && c <= U'9')
    return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f')
    return static_cast<int>(c - U'a' + 10);
  if (c >= U'A' && c <= U'F')
    return static_cast<int>(c - U'A' + 10);
  return -1;
}

// Every "%XX" (two hexadecimal digits, either case) as the byte it stands
// for; a "%" not followed by two such digits stays as it is.
std::string PercentDecode(std::string_view text);

// Site markers, tag names and method names are compared with only the ASCII
// letters folded; no other character has a case here.
bool SameTextAscii(std::u16string_view a, std::u16string_view b);
// The first place at or after `from` where `needle` stands in `text`, ASCII
// letters compared without case; npos when there is none.
size_t FindTextAscii(std::u16string_view text, std::u16string_view needle, size_t from = 0);

// Removes every character up to U+0020 from both ends.
std::u16string TrimControls(std::u16string_view text);

}  // namespace kelvane
