// The requests to our own services as they travel, and the service's reading
// of them.
#include "wire/ServiceRequests.h"

#include <gtest/gtest.h>

namespace kelvane::wire {
namespace {

TEST(ServiceRequests, AddressesAndFormItems) {
  EXPECT_EQ(CatalogueSearchUrl("http://s.example"), "http://s.example/KelvaneSearch");
  EXPECT_EQ(UsageReportUrl("http://s.example"), "http://s.example/Tongji");
  EXPECT_EQ(CatalogueSearchItems(u""), (std::vector<std::u16string>{u"GetType===MQ", u"Value1="}));
  EXPECT_EQ(CatalogueSearchItems(u"电驴"),
            (std::vector<std::u16string>{u"GetType===MQ", u"Value1=vw==tefC"}));
  EXPECT_EQ(UsageReportBody(u"Kelvane", kPowerSearchReport),
            u"AppName=FuZQ==S2Vsdm&TongjiType===MQ");
}

TEST(ServiceRequests, ReadsTheUsageReportAsSent) {
  const auto report = ReadUsageReport("AppName=FuZQ==S2Vsdm&TongjiType===MQ");
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->AppName, u"Kelvane");
  EXPECT_EQ(report->ReportType, u"1");

  // A "+" of the base64 is a plus, not a blank: "~~~" travels as "5+fn".
  const std::string body = "TongjiType===MQ&AppName=5+fn&Other=x";
  const auto plus = ReadUsageReport(body);
  ASSERT_TRUE(plus.has_value()) << body;
  EXPECT_EQ(plus->AppName, u"~~~");
}

TEST(ServiceRequests, RefusesAUsageReportWithoutBothFields) {
  for (const char* body :
       {"", "AppName=FuZQ==S2Vsdm", "TongjiType===MQ", "AppName&TongjiType",
        "AppName=%%&TongjiType===MQ", "AppName=FuZQ%3D%3DS2Vsdm&TongjiType===MQ"}) {
    EXPECT_FALSE(ReadUsageReport(body).has_value()) << body;
  }
}

}  // namespace
}  // namespace kelvane::wire
