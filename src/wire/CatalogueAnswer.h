// The catalogue service's answer, both ways: the program reads it, the
// service writes it. A JSON array (UTF-8) of objects with the members
// "DIT_NAME", "DIT_ED2K" and "DIT_SIZE".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::wire {

inline constexpr std::string_view kNameMember = "DIT_NAME";
inline constexpr std::string_view kEd2kMember = "DIT_ED2K";
inline constexpr std::string_view kSizeMember = "DIT_SIZE";

// One resource of the answer, each member read as text.
struct CatalogueItem {
  std::u16string Name;  // "DIT_NAME"
  std::u16string Ed2k;  // "DIT_ED2K"
  std::u16string Size;  // "DIT_SIZE"
};

// How deep arrays and objects may nest in an answer: the answer array counts
// as 1, its objects as 2. A deeper answer is unreadable.
inline constexpr int kMaxAnswerDepth = 64;

// The answer read leniently: a complete JSON value followed by other text is
// accepted and the rest ignored. Empty when the text gives no value, the value
// is not an array or it nests deeper than kMaxAnswerDepth. Otherwise one entry
// per array position, in order; an element that is not a JSON object (null
// included) has no item. A member that is missing or null reads as empty text,
// any other value that is not a string as its JSON text. An escape of a lone
// surrogate ("\ud800") reads as U+FFFD, as does a lone surrogate in `json`.
// The text is read as it stands, without a copy of it.
std::optional<std::vector<std::optional<CatalogueItem>>> ReadCatalogueAnswer(
    std::u16string_view json);

// The same answer handed over one array position at a time, in order, so
// that no list of every item is kept: `each` is called only once the whole
// answer has proven readable (the text is read twice). False, with no call,
// when it is not readable.
bool ForEachCatalogueItem(std::u16string_view json,
                          const std::function<void(std::optional<CatalogueItem>)>& each);

// One resource as the service writes it (UTF-8 texts).
struct CatalogueEntry {
  std::string Name;
  std::string Ed2k;
  std::int64_t Size = 0;
};

// The answer for `entries`, in their order: the three members in the order
// name, link, size, the size as a decimal string. Bytes of a text that are
// not UTF-8 are written as U+FFFD.
std::string WriteCatalogueAnswer(const std::vector<CatalogueEntry>& entries);

}  // namespace kelvane::wire
