// Reading the request fields of our own catalogue requests back, so that the
// demo service can understand the keywords it is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvane::demo {

// The text of an encoded field value: the two ends swapped back, the base64
// read (line breaks skipped) and the bytes read as code page 936. Empty when
// the value is not valid base64.
std::optional<std::u16string> DecodeField(std::string_view value);

}  // namespace kelvane::demo
