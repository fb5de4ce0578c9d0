// Character helpers shared by the parser's source files (not installed).
#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "html/HtmlParser.h"

namespace kelvane::html_detail {

struct TKindTable {
  TclCharKind Kinds[128];
  constexpr TKindTable() : Kinds() {
    for (TclCharKind& kind : Kinds) {
      kind = ckOther;
    }
    Kinds[u'\t'] = Kinds[u'\n'] = Kinds[u'\r'] = Kinds[u' '] = ckBlank;
    Kinds[u'"'] = Kinds[u'\''] = ckQuote;
    Kinds[u'='] = ckEquals;
  }
};
inline constexpr TKindTable kKindTable;

inline TclCharKind KindOf(char16_t c) noexcept {
  return c < 128 ? kKindTable.Kinds[c] : ckOther;
}

// The end of the run of ordinary characters that starts at `at`.
inline std::size_t OtherRunEnd(std::u16string_view text, std::size_t at) noexcept {
  while (at < text.size() && KindOf(text[at]) == ckOther) {
    ++at;
  }
  return at;
}

// Length of the leading run of ordinary characters: a tag's name.
inline std::size_t NameLength(std::u16string_view tagText) noexcept {
  return OtherRunEnd(tagText, 0);
}

// The first index at or after `at` that holds `wanted`, or the size.
inline std::size_t FindChar(std::u16string_view text, std::size_t at, char16_t wanted) noexcept {
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi16(static_cast<short>(wanted));
  for (; at + 8 <= text.size(); at += 8) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    if (int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(chunk, needle))) {
      return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)) / 2);
    }
  }
#endif
  while (at < text.size() && text[at] != wanted) {
    ++at;
  }
  return at;
}

// Whether a tag text holds a CR, LF or TAB (which its source drops).
inline bool HasLineBreakOrTab(std::u16string_view text) noexcept {
  std::size_t at = 0;
#if defined(__SSE2__)
  // Eight characters at a time: only a block with a character of code 13 or
  // below needs a closer look.
  const __m128i thirteen = _mm_set1_epi16(13);
  for (; at + 8 <= text.size(); at += 8) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    __m128i low = _mm_cmpeq_epi16(_mm_subs_epu16(chunk, thirteen), _mm_setzero_si128());
    if (_mm_movemask_epi8(low) != 0) {
      break;
    }
  }
#endif
  for (; at < text.size(); ++at) {
    char16_t c = text[at];
    if (c == u'\r' || c == u'\n' || c == u'\t') {
      return true;
    }
  }
  return false;
}

}  // namespace kelvane::html_detail
