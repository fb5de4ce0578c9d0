// Text from outside shown to the operator (a log line, `stats`) must not
// drive the terminal: control characters are written as escapes.
#pragma once

#include <string>
#include <string_view>

namespace kelvane::server {

// Whether `c` is a control character: C0, DEL or C1.
bool IsControl(char32_t c);

// `text` with every control character (C0, DEL, C1) written as "\xNN" or
// "\u{NN}" and every byte that starts no well-formed UTF-8 sequence as
// "\xNN"; a backslash is doubled, so that the result reads back unambiguously.
std::string EscapeControls(std::string_view text);

}  // namespace kelvane::server
