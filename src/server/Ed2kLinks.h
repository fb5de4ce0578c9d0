// ed2k file links as the catalogue keeps them:
//   ed2k://|file|NAME|SIZE|HASH|[more fields|]/
// found in any text, checked, and their names decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/Catalogue.h"

namespace kelvane::server {

inline constexpr std::size_t kMaxNameBytes = 1024;
inline constexpr std::int64_t kMaxSize = std::int64_t{256} << 30;  // 256 GiB

// Why a link is not kept (a short English text, shown after file:line).
enum class LinkFault {
  kNoEnd,  // no closing "|/" on the line
  kSizeNotNumber,
  kSizeOutOfRange,  // 0 or above 256 GiB
  kBadHash,         // not 32 hexadecimal digits
  kEmptyName,
  kNameTooLong,  // above 1,024 bytes after decoding
  kControlInName,
};
const char* FaultText(LinkFault fault);

// The name of a link decoded: percent escapes read as bytes; the result is
// taken when it is valid UTF-8, otherwise the name stays as written.
std::string DecodeName(std::string_view written);

// Checks the fields of a link and gives its entry (the hash in lower case,
// `link` kept as it is). The name and the link are made valid UTF-8 first:
// a byte that is no UTF-8 becomes U+FFFD.
struct LinkCheck {
  std::optional<NewEntry> Entry;
  LinkFault Fault = LinkFault::kNoEnd;
};
LinkCheck CheckLink(std::string_view writtenName, std::string_view sizeText, std::string_view hash,
                    std::string_view link);

// Finds every ed2k file link in `line` (a line of text: links do not run on
// past it) and hands each to `onEntry`, or its fault to `onFault`.
void ScanLinks(std::string_view line, const std::function<void(NewEntry&&)>& onEntry,
               const std::function<void(LinkFault)>& onFault);

// The decoded name of a link that ScanLinks or CheckLink accepted.
std::string NameOfLink(std::string_view link);

// The 32 hexadecimal digits in lower case, or nothing.
std::optional<std::string> NormalHash(std::string_view hash);

// A hash as the storages keep it: the 16 bytes that a checked hash's 32
// hexadecimal digits (any case) spell, and back to the digits (lower case).
std::string HashBytes(std::string_view hex);
std::string HashHex(std::string_view bytes);

}  // namespace kelvane::server
