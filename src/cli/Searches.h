// The three things kelvane-cli does, each on the same workers as the window.
// Each returns the program's exit status (ExitStatus.h).
#pragma once

#include "CommandLine.h"
#include "Console.h"

namespace kelvane::cli {

// A catalogue search (or a lucky search): one answer from the service.
int RunCatalogueSearch(const SearchRequest& request, Console& console);

// A power search: the index site's result pages, and with --links the ed2k
// link of every result.
int RunPowerSearch(const SearchRequest& request, Console& console);

// One detail page's ed2k link.
int RunLinkFetch(const LinkRequest& request, Console& console);

}  // namespace kelvane::cli
