/*
 * Defines the program-wide state: the power-search result list, two atomic counters and the
 * usage-report address.
 */
#include "app/core/UnitGlobalVars.h"

#include "support/CodePage.h"
#include "support/Config.h"

namespace kelvane {

TResultList ResultList;
std::atomic<std::int32_t> TotalResultCount{0};
std::atomic<std::int32_t> PageCount{0};
std::u16string UsageReportUrl = FromUtf8(config::UsageReportUrl());

}  // namespace kelvane
