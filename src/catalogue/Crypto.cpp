#include "Crypto.h"

#include <algorithm>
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
    if (++column_ == kLineLength) {
      out_ += "\r\n";
      column_ = 0;
    }
  }

 private:
  std::string& out_;
  size_t column_ = 0;
};

void EncodeGroup(const unsigned char* in, size_t count, LineWriter& writer) {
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

}  // namespace kelvane
