#include "CodePage.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace kelvane {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU converters are not thread-safe, but cheap to clone; every thread keeps
// its own GBK converter, opened once.
UConverter* GbkConverter() {
  thread_local Converter converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open("GBK", &status));
    if (U_FAILURE(status) || !c) {
      throw std::runtime_error("ICU has no GBK converter");
    }
    status = U_ZERO_ERROR;
    ucnv_setSubstChars(c.get(), "?", 1, &status);
    ucnv_setFallback(c.get(), false);
    return c;
  }();
  ucnv_reset(converter.get());
  return converter.get();
}

}  // namespace

std::string ToAnsi(std::u16string_view text) {
  if (text.empty()) {
    return {};
  }
  UConverter* conv = GbkConverter();
  std::string out;
  out.resize(text.size() * 2 + 16);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()),
                              reinterpret_cast<const UChar*>(text.data()),
                              static_cast<int32_t>(text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(n));
    status = U_ZERO_ERROR;
    ucnv_reset(conv);
    n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()),
                        reinterpret_cast<const UChar*>(text.data()),
                        static_cast<int32_t>(text.size()), &status);
  }
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
    throw std::runtime_error(std::string("code page conversion failed: ") + u_errorName(status));
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

std::u16string FromAnsi(std::string_view bytes) {
  if (bytes.empty()) {
    return {};
  }
  UConverter* conv = GbkConverter();
  std::u16string out;
  out.resize(bytes.size() + 1);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n =
      ucnv_toUChars(conv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                    bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
    throw std::runtime_error(std::string("code page conversion failed: ") + u_errorName(status));
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

namespace {

bool IsTrail(unsigned char b) noexcept {
  return (b & 0xC0) == 0x80;
}

// Decodes the UTF-8 text `s` of `n` bytes from byte `i` on, until `i` reaches
// `stop` (a sequence that starts before `stop` is read whole, so `i` may end
// a little past it); answers the UTF-16 units made. With `Write` off it only
// counts them. When writing, `out` has room for the units of `stop` - `i`
// bytes and 64 more. Every maximal ill-formed part (a byte that cannot start a
// sequence, or a valid start cut short by a byte that cannot follow it)
// becomes one U+FFFD, the same substitution ICU and the WHATWG decoder make.
// Pages are mostly ASCII: runs of it are copied sixteen bytes at a time.
template <bool Write>
std::size_t DecodeUtf8(const unsigned char* s, std::size_t n, std::size_t& i, std::size_t stop,
                       char16_t* out) noexcept {
  std::size_t o = 0;
  auto put = [&](char32_t unit) {
    if constexpr (Write) {
      out[o] = static_cast<char16_t>(unit);
    }
    ++o;
  };
  while (i < stop) {
#if defined(__SSE2__)
    if (i + 16 <= n) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const int high = _mm_movemask_epi8(chunk);
      if (high == 0) {
        if constexpr (Write) {
          const __m128i zero = _mm_setzero_si128();
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_unpacklo_epi8(chunk, zero));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 8), _mm_unpackhi_epi8(chunk, zero));
        }
        i += 16;
        o += 16;
        continue;
      }
      // The ASCII bytes before the first other one (all sixteen are
      // stored; the units past them are overwritten next).
      const auto ascii = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
      if constexpr (Write) {
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_unpacklo_epi8(chunk, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 8), _mm_unpackhi_epi8(chunk, zero));
      }
      i += ascii;
      o += ascii;
    }
#endif
    // One sequence, and those that follow it while they are not ASCII (a run
    // of Chinese text stays here).
    do {
      const unsigned char b = s[i];
      if (b < 0x80) {
        put(b);
        ++i;
      } else if (b < 0xC2) {  // a trail byte, or the start of an overlong form
        put(0xFFFD);
        ++i;
      } else if (b < 0xE0) {
        if (i + 1 < n && IsTrail(s[i + 1])) {
          put((char32_t{b} & 0x1F) << 6 | (s[i + 1] & 0x3F));
          i += 2;
        } else {
          put(0xFFFD);
          ++i;
        }
      } else if (b < 0xF0) {
        // E0 needs A0..BF next (no overlong form), ED 80..9F (no surrogate).
        const unsigned char low = b == 0xE0 ? 0xA0 : 0x80;
        const unsigned char top = b == 0xED ? 0x9F : 0xBF;
        if (i + 1 < n && s[i + 1] >= low && s[i + 1] <= top) {
          if (i + 2 < n && IsTrail(s[i + 2])) {
            put((char32_t{b} & 0x0F) << 12 | (char32_t{s[i + 1]} & 0x3F) << 6 | (s[i + 2] & 0x3F));
            i += 3;
          } else {
            put(0xFFFD);
            i += 2;
          }
        } else {
          put(0xFFFD);
          ++i;
        }
      } else if (b < 0xF5) {
        // F0 needs 90..BF next (no overlong form), F4 80..8F (not beyond U+10FFFF).
        const unsigned char low = b == 0xF0 ? 0x90 : 0x80;
        const unsigned char top = b == 0xF4 ? 0x8F : 0xBF;
        if (i + 1 < n && s[i + 1] >= low && s[i + 1] <= top) {
          if (i + 2 < n && IsTrail(s[i + 2])) {
            if (i + 3 < n && IsTrail(s[i + 3])) {
              const char32_t c = (char32_t{b} & 0x07) << 18 | (char32_t{s[i + 1]} & 0x3F) << 12 |
                                 (char32_t{s[i + 2]} & 0x3F) << 6 | (s[i + 3] & 0x3F);
              put(0xD7C0 + (c >> 10));
              put(0xDC00 | (c & 0x3FF));
              i += 4;
            } else {
              put(0xFFFD);
              i += 3;
            }
          } else {
            put(0xFFFD);
            i += 2;
          }
        } else {
          put(0xFFFD);
          ++i;
        }
      } else {
        put(0xFFFD);
        ++i;
      }
    } while (i < stop && s[i] >= 0x80);
  }
  return o;
}

}  // namespace

std::u16string FromUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Sized exactly: a parser keeps this text for as long as its results live,
  // and a page of Chinese needs a third of a unit per byte.
  std::size_t at = 0;
  std::u16string out;
  out.reserve(DecodeUtf8<false>(s, n, at, n, nullptr));
  // Decoded through a small buffer, so that the text's memory is written
  // once (a string sized up front would be zero-filled first).
  constexpr std::size_t kSlice = 2048;
  char16_t buffer[kSlice + 64];
  at = 0;
  while (at < n) {
    const std::size_t units = DecodeUtf8<true>(s, n, at, std::min(n, at + kSlice), buffer);
    out.append(buffer, units);
  }
  return out;
}

std::size_t Utf16Length(std::string_view bytes) {
  std::size_t at = 0;
  return DecodeUtf8<false>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), at,
                           bytes.size(), nullptr);
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  if (text.empty()) {
    return out;
  }
  out.resize(text.size() * 3);
  int32_t n = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n,
                     reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
    throw std::runtime_error(std::string("UTF-8 conversion failed: ") + u_errorName(status));
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace kelvane
