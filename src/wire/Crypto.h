// The field encoding of our own services, both ways: every value sent to the
// search and usage report services is code page 936 bytes as base64 (lines of
// 76 characters, each followed by CR LF) with the two ends of the text
// swapped. The services read the values back with DecodeField.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

// The encoded form of `Text`. Pure; any thread may call it.
std::u16string EncodeField(std::u16string_view Text);

// The text of an encoded value: the ends swapped back, the base64 read (line
// breaks skipped) and the bytes read as code page 936. Nothing when the value
// is not base64 of that form.
std::optional<std::u16string> DecodeField(std::string_view value);

// Base64 of `bytes` with CR LF after every 76th character, produced from
// blocks of `blockSize` bytes read one after another. The output does not
// depend on the block size.
std::string EncodeBase64Lines(std::string_view bytes, std::size_t blockSize = 510);

// Puts the last min(n / 2, 10) characters first and the first as many last.
// It is its own inverse.
std::u16string SwapEnds(std::u16string_view text);

}  // namespace kelvane
