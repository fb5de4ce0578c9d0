// The catalogue in one SQLite file: WAL mode, an FTS5 index of the name
// tokens, one connection per thread (a pool that lends them out).
#pragma once

#include <memory>
#include <string>

#include "server/Catalogue.h"

namespace kelvane::server {

// Opens or creates the catalogue file at `path`. A file that is not a
// catalogue, or one of a newer layout, is refused (CatalogueRefused) without
// being written to.
std::unique_ptr<Catalogue> OpenSqliteCatalogue(const std::string& path);

}  // namespace kelvane::server
