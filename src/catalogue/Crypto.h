// The field encoding of our own services: every value sent to the search and
// usage report services is code page 936 bytes as base64 (lines of 76
// characters, each followed by CR LF) with the two ends of the text swapped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvane {

// The encoded form of `Text`. Pure; any thread may call it.
std::u16string EncodeField(std::u16string_view Text);

// Base64 of `bytes` with CR LF after every 76th character, produced from
// blocks of `blockSize` bytes read one after another. The output does not
// depend on the block size.
std::string EncodeBase64Lines(std::string_view bytes, std::size_t blockSize = 510);

// Puts the last min(n / 2, 10) characters first and the first as many last.
std::u16string SwapEnds(std::u16string_view text);

}  // namespace kelvane
