// Which storage a catalogue name selects.
#include "server/Catalogue.h"
#include "server/SqliteCatalogue.h"
#include "server/postgres/PgCatalogue.h"

namespace kelvane::server {

std::unique_ptr<Catalogue> OpenCatalogue(const std::string& where) {
  if (IsPgCatalogueName(where))
    return OpenPgCatalogue(where);
  return OpenSqliteCatalogue(where);
}

}  // namespace kelvane::server
