/*
 * Turns a batch of entries into token-block rows and reads those rows back. Add maps each lexeme
 * to the ids of the entries holding it, keying the map by views into the caller's text. Rows sorts
 * the blocks by lexeme and each block's ids, then writes every block as a binary COPY row whose id
 * list is EncodeIds' gap-coded varints. DecodeIds walks such a list and keeps the ids in a window.
 * RangeOf turns a keyword token into the byte range of lexemes a block lookup reads.
 */
#include "server/postgres/TokenBlocks.h"

#include <algorithm>
#include <utility>

#include "server/postgres/PgText.h"
#include "support/Utf8.h"

namespace kelvane::server::pg {

std::string EncodeIds(const std::vector<std::int64_t>& ids) {
  std::string bytes;
  std::uint64_t previous = 0;
  for (const std::int64_t id : ids) {
    // Differences are taken unsigned, so wraparound is defined. For ascending ids 5 and 300 the
    // bytes are 0x05, then the gap 295 as 0xA7 0x02.
    std::uint64_t value = static_cast<std::uint64_t>(id) - previous;
    previous = static_cast<std::uint64_t>(id);
    while (value >= 0x80) {
      bytes.push_back(static_cast<char>((value & 0x7F) | 0x80));
      value >>= 7;
    }
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

bool DecodeIds(std::string_view bytes, std::int64_t low, std::int64_t high,
               std::vector<std::int64_t>& out) {
  std::uint64_t id = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    std::uint64_t value = 0;
    // At most ten 7-bit groups (shifts 0 to 63) are accepted per number.
    for (int shift = 0;; shift += 7) {
      if (at == bytes.size() || shift > 63)
        return false;
      const auto byte = static_cast<unsigned char>(bytes[at++]);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80))
        break;
    }
    // Adds the gap in unsigned arithmetic, undoing EncodeIds.
    id += value;
    const auto current = static_cast<std::int64_t>(id);
    // Ids ascend, so every later id is also out of range; the unread rest is not checked.
    if (current >= high)
      break;
    if (current >= low)
      out.push_back(current);
  }
  return true;
}

std::optional<LexemeRange> RangeOf(const KeywordToken& token) {
  if (!token.Prefix)
    return LexemeRange{token.Text, token.Text + '\x01'};  // lexemes hold no control characters
  // Every text that begins with the word sorts before the word with its
  // last code point raised by one (UTF-8 sorts as its code points do; the
  // surrogates, which UTF-8 never holds, are stepped over).
  std::string_view text = token.Text;
  size_t last = text.size();
  // Steps back over UTF-8 continuation bytes to the lead byte of the last code point.
  while (last > 0 && (static_cast<unsigned char>(text[last - 1]) & 0xC0) == 0x80)
    --last;
  // Only continuation bytes: there is no code point to raise.
  if (last == 0)
    return std::nullopt;
  --last;
  size_t end = last;
  const char32_t code = NextUtf8CodePoint(text, end);
  // U+10FFFF cannot be raised, and a decode that stops short means the tail is not one code point.
  // For "ab" the range is ["ab", "ac").
  if (code >= 0x10FFFF || end != text.size())
    return std::nullopt;
  LexemeRange range{std::string(text), std::string(text.substr(0, last))};
  AppendUtf8(range.High, code + 1 == 0xD800 ? 0xE000 : code + 1);
  return range;
}

void TokenBlocks::Add(std::int64_t id, std::string_view lexemes) {
  while (!lexemes.empty()) {
    const size_t blank = lexemes.find(' ');
    const std::string_view lexeme = lexemes.substr(0, blank);
    // Consecutive blanks would give an empty piece, which is skipped.
    if (!lexeme.empty())
      ids_[lexeme].push_back(id);
    lexemes = blank == std::string_view::npos ? std::string_view() : lexemes.substr(blank + 1);
  }
}

std::string TokenBlocks::Rows() {
  // Pointers let the blocks be ordered by lexeme without moving the id vectors out of the map.
  std::vector<std::pair<const std::string_view, std::vector<std::int64_t>>*> blocks;
  blocks.reserve(ids_.size());
  for (auto& block : ids_)
    blocks.push_back(&block);
  std::sort(blocks.begin(), blocks.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  BinaryCopy rows;
  for (auto* block : blocks) {
    std::vector<std::int64_t>& ids = block->second;
    // EncodeIds needs ascending ids, and front and back then become first_id and last_id. No
    // vector is empty, since Add creates each one with a push.
    std::sort(ids.begin(), ids.end());
    rows.Row(4);
    rows.Field(block->first);
    rows.Field(ids.front());
    rows.Field(ids.back());
    rows.Field(EncodeIds(ids));
  }
  // Copied, because the view points into the local BinaryCopy.
  return std::string(rows.Finish());
}

}  // namespace kelvane::server::pg
