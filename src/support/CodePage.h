// Text conversions of the whole program, in one place.
//
// The program's text type is UTF-16 (std::u16string). An "ANSI" byte string
// holds text in code page 936 (GBK), the code page of the Chinese Windows
// systems whose conventions the services and the index site follow. Network
// bodies are UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvane {

// UTF-16 -> code page 936 bytes. A character the code page lacks becomes '?'.
std::string ToAnsi(std::u16string_view text);

// Code page 936 bytes -> UTF-16. A byte sequence the code page does not define
// becomes U+FFFD.
std::u16string FromAnsi(std::string_view bytes);

// UTF-8 -> UTF-16. Each invalid sequence becomes U+FFFD.
std::u16string FromUtf8(std::string_view bytes);
// The length of FromUtf8(bytes) in UTF-16 units, without making it.
std::size_t Utf16Length(std::string_view bytes);

// UTF-16 -> UTF-8. An unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);

}  // namespace kelvane
