// kelvane-server export: every link of the catalogue, one a line.
#include <cstdio>

#include "server/program/CommandSupport.h"
#include "server/program/Commands.h"

namespace kelvane::server::program {

// Open has already explained any failure to open.
int Export(const std::string& db) {
  auto catalogue = Open(db);
  if (!catalogue)
    return kCannotRead;
  try {
    catalogue->Export([](const Entry& entry) {
      // Writes the link bytes as they are, each followed by a newline.
      std::fwrite(entry.Link.data(), 1, entry.Link.size(), stdout);
      std::fputc('\n', stdout);
    });
  } catch (const CatalogueError& e) {
    Say("无法读取目录", std::string("cannot read the catalogue: ") + e.what());
    return kCannotRead;
  }
  // Write errors left in stdout's buffer surface at this flush and give kCannotRead.
  return std::fflush(stdout) == 0 ? kOk : kCannotRead;
}

}  // namespace kelvane::server::program
