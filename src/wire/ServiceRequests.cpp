/*
 * Builds the service addresses from a base and the header's paths, turns the search keywords and
 * the report fields into "name=value" items with each value passed through EncodeField, and parses
 * a report body back, using DecodeField on the two known fields.
 */
#include "wire/ServiceRequests.h"

#include "wire/Crypto.h"

namespace kelvane::wire {
namespace {

// Widens each byte to one UTF-16 unit, which keeps the text unchanged only for ASCII input such as
// the field-name constants it is given here.
std::u16string Ascii(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

std::u16string Item(std::string_view name, std::u16string_view value) {
  return Ascii(name) + u"=" + EncodeField(value);
}

}  // namespace

std::string CatalogueSearchUrl(std::string_view serviceBase) {
  return std::string(serviceBase) + std::string(kCatalogueSearchPath);
}

std::string UsageReportUrl(std::string_view serviceBase) {
  return std::string(serviceBase) + std::string(kUsageReportPath);
}

std::vector<std::u16string> CatalogueSearchItems(std::u16string_view keyWords) {
  return {Item(kGetTypeField, kSearchByKeywords), Item(kKeywordsField, keyWords)};
}

std::u16string UsageReportBody(std::u16string_view appName, std::u16string_view reportType) {
  return Item(kAppNameField, appName) + u"&" + Item(kReportTypeField, reportType);
}

std::optional<UsageReport> ReadUsageReport(std::string_view body) {
  std::optional<std::u16string> appName;
  std::optional<std::u16string> reportType;
  size_t start = 0;
  // The "<=" lets the last item be read, including the single empty item of an empty body; after
  // it, start is size + 1 and the loop ends.
  while (start <= body.size()) {
    const size_t end = std::min(body.find('&', start), body.size());
    const std::string_view item = body.substr(start, end - start);
    const size_t equals = item.find('=');
    if (equals != std::string_view::npos) {
      const std::string_view name = item.substr(0, equals);
      const std::string_view value = item.substr(equals + 1);
      // Only the first occurrence of each field counts; repeats, unknown names and items without
      // "=" are skipped.
      if (name == kAppNameField && !appName) {
        appName = DecodeField(value);
        if (!appName)
          return std::nullopt;
      } else if (name == kReportTypeField && !reportType) {
        reportType = DecodeField(value);
        if (!reportType)
          return std::nullopt;
      }
    }
    start = end + 1;
  }
  if (!appName || !reportType) {
    return std::nullopt;
  }
  return UsageReport{std::move(*appName), std::move(*reportType)};
}

}  // namespace kelvane::wire
