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
#if defined(__SSE2__)
  // Eight at a time: a block ends the run where it holds a blank, a quote or
  // "=".
  for (; at + 8 <= text.size(); at += 8) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    __m128i hits = _mm_or_si128(_mm_cmpeq_epi16(chunk, _mm_set1_epi16(u' ')),
                                _mm_cmpeq_epi16(chunk, _mm_set1_epi16(u'=')));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi16(chunk, _mm_set1_epi16(u'"')));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi16(chunk, _mm_set1_epi16(u'\'')));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi16(chunk, _mm_set1_epi16(u'\t')));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi16(chunk, _mm_set1_epi16(u'\n')));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi16(chunk, _mm_set1_epi16(u'\r')));
    if (int mask = _mm_movemask_epi8(hits)) {
      return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)) / 2);
    }
  }
#endif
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
  auto quiet = [&](std::size_t from) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
    __m128i low = _mm_cmpeq_epi16(_mm_subs_epu16(chunk, thirteen), _mm_setzero_si128());
    return _mm_movemask_epi8(low) == 0;
  };
  for (; at + 8 <= text.size(); at += 8) {
    if (!quiet(at)) {
      break;
    }
  }
  // The last few characters after quiet blocks: the block that ends with
  // them.
  if (at + 8 > text.size() && at < text.size() && text.size() >= 8 && quiet(text.size() - 8)) {
    return false;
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
