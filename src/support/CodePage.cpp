#include "CodePage.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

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
  int32_t n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(out.data()),
                            static_cast<int32_t>(out.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
    throw std::runtime_error(std::string("code page conversion failed: ") + u_errorName(status));
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

std::u16string FromUtf8(std::string_view bytes) {
  std::u16string out;
  if (bytes.empty()) {
    return out;
  }
  // A UTF-8 text never needs more UTF-16 units than it has bytes.
  out.resize(bytes.size());
  int32_t n = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &n,
                       bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr,
                       &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
    throw std::runtime_error(std::string("UTF-8 conversion failed: ") + u_errorName(status));
  }
  out.resize(static_cast<size_t>(n));
  return out;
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
