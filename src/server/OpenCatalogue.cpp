// Which storage a catalogue name selects.
#include "server/Catalogue.h"
#include "server/SqliteCatalogue.h"

namespace kelvane::server {

std::unique_ptr<Catalogue> OpenCatalogue(const std::string& where) {
  return OpenSqliteCatalogue(where);
}

}  // namespace kelvane::server
