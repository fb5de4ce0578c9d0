// libFuzzer target: the id lists of the PostgreSQL catalogue's token blocks
// (DecodeIds) on arbitrary bytes, as a damaged database would hand them
// over. The first 16 bytes, when there are so many, choose the range of ids
// asked for (two 64-bit numbers, big-endian); the rest is the block.
// Whatever the bytes: the ids read lie in the range; a list that reads
// whole gives, for any range, its ids in that range up to the first at or
// above it; and what it holds writes back to bytes that read the same.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "server/postgres/TokenBlocks.h"

namespace {

using kelvane::server::pg::DecodeIds;
using kelvane::server::pg::EncodeIds;

constexpr auto kLowest = std::numeric_limits<std::int64_t>::min();
constexpr auto kHighest = std::numeric_limits<std::int64_t>::max();

[[noreturn]] void Broken() {
  __builtin_trap();
}

std::int64_t TakeNumber(std::string_view& bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
  bytes.remove_prefix(8);
  return static_cast<std::int64_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::int64_t low = kLowest;
  std::int64_t high = kHighest;
  if (bytes.size() >= 16) {
    low = TakeNumber(bytes);
    high = TakeNumber(bytes);
  }

  std::vector<std::int64_t> some;
  const bool readSome = DecodeIds(bytes, low, high, some);
  for (const std::int64_t id : some) {
    if (id < low || id >= high)
      Broken();
  }

  std::vector<std::int64_t> all;
  if (!DecodeIds(bytes, kLowest, kHighest, all))
    return 0;
  if (!readSome)
    Broken();
  std::vector<std::int64_t> expected;
  for (const std::int64_t id : all) {
    if (id >= high)
      break;
    if (id >= low)
      expected.push_back(id);
  }
  if (some != expected)
    Broken();

  std::vector<std::int64_t> again;
  if (!DecodeIds(EncodeIds(all), kLowest, kHighest, again) || again != all)
    Broken();
  return 0;
}
