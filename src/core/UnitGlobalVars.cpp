/*
 * Defines the power-search state the header declares; UsageReportUrl is built during static
 * initialization from the configured service address.
 */
#include "core/UnitGlobalVars.h"

#include "support/CodePage.h"
#include "support/Config.h"
#include "wire/ServiceRequests.h"

namespace kelvane {

TResultList ResultList;
std::atomic<std::int32_t> TotalResultCount{0};
std::atomic<std::int32_t> PageCount{0};
std::u16string UsageReportUrl = FromUtf8(wire::UsageReportUrl(config::ServiceBaseUrl()));

}  // namespace kelvane
