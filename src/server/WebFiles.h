// The files that the search page for browsers loads from /static/: its style
// sheet and its script, kept as files of the source tree (src/server/web)
// and compiled into the program (cmake/EmbedFiles.cmake), so that the server
// needs nothing beside itself.
#pragma once

#include <span>
#include <string_view>

namespace kelvane::server {

struct WebFile {
  std::string_view Name;  // under /static/
  std::string_view Type;  // its Content-Type
  std::string_view Body;
  // Changes whenever the body does: the pages ask for NAME?v=VERSION, which
  // a browser may then keep for good.
  std::string_view Version;
};

std::span<const WebFile> WebFiles();

// The file of this name, or null.
const WebFile* FindWebFile(std::string_view name);

}  // namespace kelvane::server
