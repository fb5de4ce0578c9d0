// What counts as an ed2k link wherever one arrives: in a catalogue answer or
// cut out of a detail page.
#pragma once

#include <string_view>

namespace kelvane::wire {

// "ed2k://" (its letters in any case) and something after it besides one
// "|": "ed2k://" and "ed2k://|" alone name no file and are no link. Only
// such texts go to the download handler, so that a text from a server never
// chooses which program or file the desktop opens.
bool IsEd2kLink(std::u16string_view text);

}  // namespace kelvane::wire
