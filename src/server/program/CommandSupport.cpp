/*
 * Shared console helpers for the subcommands. Say writes the two-language line; Open turns each
 * catalogue error into such a line and a null result. Progress draws a throttled bar only on a
 * terminal for large inputs, and Notice prints a line that its destructor wipes.
 */
#include "server/program/CommandSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace kelvane::server::program {

void Say(const std::string& chinese, const std::string& english) {
  std::fprintf(stderr, "kelvane-server: %s (%s)\n", chinese.c_str(), english.c_str());
}

std::unique_ptr<Catalogue> Open(const std::string& where) {
  try {
    return OpenCatalogue(where);
  } catch (const CatalogueRefused& e) {
    Say("拒绝使用该目录文件，未作任何改动",
        std::string("catalogue refused, left untouched: ") + e.what());
  } catch (const CatalogueDamaged& e) {
    Say("目录文件已损坏，未作任何改动", std::string(e.what()) + "; left untouched");
  } catch (const std::exception& e) {
    Say("无法打开目录", std::string("cannot open the catalogue: ") + e.what());
  }
  return nullptr;
}

bool RefusedAsReadOnly(const Catalogue& catalogue, const std::string& db) {
  if (catalogue.Writable())
    return false;
  Say("目录只读，无法写入", "the catalogue cannot be written: " + db + " is read-only");
  return true;
}

// The bar is on only above 8 MiB, which also keeps size_ from being zero in the division below.
Progress::Progress(const std::string& label, std::uint64_t size)
    : label_(label), size_(size), on_(isatty(STDERR_FILENO) && size > (8u << 20)) {}

Progress::~Progress() {
  // Clears the bar's line only if it was ever drawn.
  if (on_ && shown_)
    std::fprintf(stderr, "\r\033[K");
}

void Progress::operator()(std::uint64_t done) {
  if (!on_)
    return;
  const auto now = std::chrono::steady_clock::now();
  // Redraws at most every 200 ms after the first draw.
  if (shown_ && now - last_ < std::chrono::milliseconds(200))
    return;
  last_ = now;
  shown_ = true;
  // Capped at 100 when done exceeds size. Four MiB of 16 gives 25%, so 25 * 30 / 100 = 7 marks.
  const int percent = static_cast<int>(std::min<std::uint64_t>(100, done * 100 / size_));
  const int filled = percent * 30 / 100;
  std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_.c_str(), std::string(filled, '#').c_str(),
               std::string(30 - filled, ' ').c_str(), percent);
  std::fflush(stderr);
}

Notice::Notice(bool on, const char* text) : on_(on) {
  if (on_)
    std::fprintf(stderr, "%s", text);
}

Notice::~Notice() {
  if (on_)
    std::fprintf(stderr, "\r\033[K");
}

}  // namespace kelvane::server::program
