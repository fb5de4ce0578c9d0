// Program-wide state shared by the power-search workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/UnitTypeDefs.h"
#include "wire/IndexSite.h"

namespace kelvane {

// Every result record made by any power search since the program started.
using TResultList = TThreadList<std::unique_ptr<TSearchObj>>;
extern TResultList ResultList;

// The result count and page count of the latest power search that got as far
// as the count. Each scraper keeps its own copy of what it needs; these stay
// as a record of the last search.
extern std::atomic<std::int32_t> TotalResultCount;
extern std::atomic<std::int32_t> PageCount;
// Results on one page of the index site.
inline constexpr std::int32_t ResultsPerPage = wire::kResultsPerPage;

// Address of the usage report service (path "/Tongji"). Set at start-up from
// the built-in service address or KELVANE_SERVICE_URL; read by the scrapers.
extern std::u16string UsageReportUrl;

}  // namespace kelvane
