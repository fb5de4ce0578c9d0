/*
 * Turns text into the field form of the services and back. EncodeField converts to code page
 * bytes, base64-encodes them through LineWriter in 76-character lines, then swaps the ends with
 * SwapEnds; DecodeField undoes each step in the opposite order. LineWriter's column is the only
 * state carried across blocks, and EncodeBase64Lines keeps up to two leftover bytes between blocks
 * so that the output equals the encoding of the whole input as one block.
 */
#include "wire/Crypto.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "support/CodePage.h"

namespace kelvane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineLength = 76;

// Writes base64 characters and breaks lines; the position on the current
// line carries over from one block to the next.
class LineWriter {
 public:
  explicit LineWriter(std::string& out) : out_(out) {}

  void Put(char c) {
    out_.push_back(c);
    // A break follows every 76th character, including the last one when the output length is a
    // multiple of 76, so 57 input bytes give one full line followed by CR LF.
    if (++column_ == kLineLength) {
      out_ += "\r\n";
      column_ = 0;
    }
  }

 private:
  std::string& out_;
  size_t column_ = 0;
};

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

// Strict base64: whole groups of four, padding only at the very end.
std::optional<std::string> DecodeBase64(std::string_view digits) {
  if (digits.size() % 4 != 0) {
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(digits.size() / 4 * 3);
  for (size_t i = 0; i < digits.size(); i += 4) {
    const bool last = i + 4 == digits.size();
    size_t padding = 0;
    std::uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = digits[i + k];
      int value = 0;
      // '=' counts only in the last group and only in its third or fourth place, and it still
      // shifts in a zero sextet so the group fills 24 bits; "TWE=" gives a group whose top two
      // bytes are 'M' and 'a', and padding 1 keeps just those two.
      if (c == '=' && last && k >= 2) {
        ++padding;
      } else if (padding > 0 || (value = Base64Digit(c)) < 0) {
        return std::nullopt;  // a digit after padding, or not base64 at all
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    bytes.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (padding < 2)
      bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (padding < 1)
      bytes.push_back(static_cast<char>(group & 0xFF));
  }
  return bytes;
}

void EncodeGroup(const unsigned char* in, size_t count, LineWriter& writer) {
  // Missing bytes read as zero, so one byte such as "M" gives "TQ==" and two bytes end in a single
  // '='.
  const unsigned value = (in[0] << 16) | (count > 1 ? in[1] << 8 : 0) | (count > 2 ? in[2] : 0);
  writer.Put(kAlphabet[(value >> 18) & 0x3F]);
  writer.Put(kAlphabet[(value >> 12) & 0x3F]);
  writer.Put(count > 1 ? kAlphabet[(value >> 6) & 0x3F] : '=');
  writer.Put(count > 2 ? kAlphabet[value & 0x3F] : '=');
}

}  // namespace

std::string EncodeBase64Lines(std::string_view bytes, std::size_t blockSize) {
  if (blockSize == 0) {
    throw std::invalid_argument("block size 0");
  }
  std::string out;
  // Four characters per three bytes, plus CR LF per 57 bytes (one full line), plus room for the
  // last group.
  out.reserve(bytes.size() / 3 * 4 + bytes.size() / 57 * 2 + 8);
  LineWriter writer(out);
  // Bytes of an incomplete group wait for the next block, so any block size
  // gives the encoding of the whole at once.
  unsigned char pending[3];
  size_t pending_count = 0;
  for (size_t offset = 0; offset < bytes.size(); offset += blockSize) {
    const std::string_view block = bytes.substr(offset, blockSize);
    for (char c : block) {
      pending[pending_count++] = static_cast<unsigned char>(c);
      if (pending_count == 3) {
        EncodeGroup(pending, 3, writer);
        pending_count = 0;
      }
    }
  }
  if (pending_count > 0) {
    EncodeGroup(pending, pending_count, writer);
  }
  return out;
}

std::u16string SwapEnds(std::u16string_view text) {
  const size_t n = text.size();
  // Both ends take the same count a, which depends only on the length, so swapping twice restores
  // the text; for "abcde" a is 2 and the result is "decab".
  const size_t a = std::min<size_t>(n / 2, 10);
  std::u16string out;
  out.reserve(n);
  out += text.substr(n - a);
  out += text.substr(a, n - 2 * a);
  out += text.substr(0, a);
  return out;
}

std::u16string EncodeField(std::u16string_view Text) {
  const std::string base64 = EncodeBase64Lines(ToAnsi(Text));
  return SwapEnds(std::u16string(base64.begin(), base64.end()));
}

std::optional<std::u16string> DecodeField(std::string_view value) {
  // The ends are swapped back before CR and LF are dropped, because EncodeField swapped the text
  // with its line breaks in it and a depends on that full length.
  const std::u16string swapped = SwapEnds(std::u16string(value.begin(), value.end()));
  std::string digits;
  digits.reserve(swapped.size());
  for (char16_t c : swapped) {
    if (c == u'\r' || c == u'\n') {
      continue;
    }
    if (c > 0x7F) {
      return std::nullopt;
    }
    digits.push_back(static_cast<char>(c));
  }
  std::optional<std::string> bytes = DecodeBase64(digits);
  if (!bytes) {
    return std::nullopt;
  }
  return FromAnsi(*bytes);
}

}  // namespace kelvane
