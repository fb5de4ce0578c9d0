/*
 * Finds an embedded web file by exact name with a linear scan, else null.
 */
#include "server/WebFiles.h"

namespace kelvane::server {

const WebFile* FindWebFile(std::string_view name) {
  for (const WebFile& file : WebFiles()) {
    if (file.Name == name)
      return &file;
  }
  return nullptr;
}

}  // namespace kelvane::server
