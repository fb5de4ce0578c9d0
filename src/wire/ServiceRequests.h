// The requests to our own search service, both ways: the catalogue search
// form and the usage report body as the program sends them, and their
// reading on the service's side.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::wire {

// Paths on the service host.
inline constexpr std::string_view kCatalogueSearchPath = "/KelvaneSearch";
inline constexpr std::string_view kUsageReportPath = "/Tongji";

// Fields of the catalogue search form, in the order they are posted.
inline constexpr std::string_view kGetTypeField = "GetType";
inline constexpr std::string_view kKeywordsField = "Value1";
// The one request type: a search by keywords (the lucky search sends empty
// keywords).
inline constexpr std::u16string_view kSearchByKeywords = u"1";

// Fields of the usage report, in the order they are sent.
inline constexpr std::string_view kAppNameField = "AppName";
inline constexpr std::string_view kReportTypeField = "TongjiType";
// The report type the program sends at the start of every power search; the
// application name it sends is the program's own name.
inline constexpr std::u16string_view kPowerSearchReport = u"1";

// The catalogue search address on a service base (scheme and host, no final
// "/"), and the usage report address.
std::string CatalogueSearchUrl(std::string_view serviceBase);
std::string UsageReportUrl(std::string_view serviceBase);

// The items of the catalogue search form ("name=value", values field-encoded,
// not yet form-encoded), in the order they are posted.
std::vector<std::u16string> CatalogueSearchItems(std::u16string_view keyWords);

// The usage report body: "AppName=" and "TongjiType=" with their
// field-encoded values as they are (not form-encoded), joined with "&".
std::u16string UsageReportBody(std::u16string_view appName, std::u16string_view reportType);

// A usage report as the service reads it.
struct UsageReport {
  std::u16string AppName;
  std::u16string ReportType;
};

// Reads a usage report body. The values are taken as written: a "+" is a
// plus and an "=" after the first one of an item belongs to the value.
// Nothing when a field is missing or its value is no field encoding.
std::optional<UsageReport> ReadUsageReport(std::string_view body);

}  // namespace kelvane::wire
