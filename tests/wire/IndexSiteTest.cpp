// The index site's addresses and markers, pinned to the texts the site
// writes: the program and the service must both see these exact strings.
#include "wire/IndexSite.h"

#include <gtest/gtest.h>

#include "support/CodePage.h"

namespace kelvane::wire {
namespace {

// SearchAddress appends "s.php?w=" and the already-encoded keywords unchanged to the site root.
// The count request adds "&order=0", and a page request adds "&page=N" after that.
TEST(IndexSite, SearchAddresses) {
  const std::string search = SearchAddress("http://site.example/", "%E7%94%B5+a");
  EXPECT_EQ(search, "http://site.example/s.php?w=%E7%94%B5+a");
  EXPECT_EQ(CountRequestUrl(search), "http://site.example/s.php?w=%E7%94%B5+a&order=0");
  EXPECT_EQ(PageRequestUrl(search, 10), "http://site.example/s.php?w=%E7%94%B5+a&order=0&page=10");
}

TEST(IndexSite, CountPageMarkers) {
  EXPECT_EQ(ZeroResultsLine(),
            u"<td align=\"right\" nowrap style=\"padding-right:10px\">找到0个资源，用时0秒</td>");
  EXPECT_EQ(
      CountCell(u"1,234", u"0.01"),
      u"<td align=\"right\" nowrap style=\"padding-right:10px\">找到1,234个资源，用时0.01秒</td>");
  // A trailing slash of the root is dropped, so both roots give the same script.
  EXPECT_EQ(RedirectScript(u"http://site.example/"),
            u"<script>location.href='http://site.example'</script>");
  EXPECT_EQ(RedirectScript(u"http://site.example"),
            u"<script>location.href='http://site.example'</script>");
}

TEST(IndexSite, ResultAndDetailPageMarkers) {
  EXPECT_EQ(ResultTableStartTag(),
            u"<table style=\"width:700px;word-break:break-all;word-wrap:break-word\" border=\"0\" "
            u"cellpadding=\"0\" cellspacing=\"0\">");
  // The pattern accepts a number with a thousands comma and a decimal part, with a decimal part
  // only, or a whole number, followed by one whitespace and a run of letters. The "," inside the
  // class also matches a comma.
  EXPECT_EQ(kSizePattern, "文件大小：((\\d+\\,\\d+\\.\\d+)|(\\d+\\.\\d+)|(\\d+))\\s[a-z,A-Z]+");
  EXPECT_EQ(kOverloadPage, u"<title>抱歉，请您明天再来</title></head><body>服务器负担过重");
  EXPECT_EQ(kDetailLinkMark, u"<a href=\"ed2k://");
  EXPECT_EQ(kSiteAgent,
            "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; WOW64; Trident/4.0; SLCC2; .NET "
            "CLR 2.0.50727; .NET CLR 3.5.30729; .NET CLR 3.0.30729; Media Center PC 6.0; "
            ".NET4.0C; .NET4.0E)");
}

// Each UTF-8 form must equal the UTF-8 conversion of its UTF-16 marker, so both forms compare
// equal texts.
TEST(IndexSite, ServerFormsAreTheSameTextsInUtf8) {
  EXPECT_EQ(ZeroResultsLineUtf8(), ToUtf8(ZeroResultsLine()));
  EXPECT_EQ(CountCellUtf8("1,234", "0.01"), ToUtf8(CountCell(u"1,234", u"0.01")));
  EXPECT_EQ(ResultTableStartTagUtf8(), ToUtf8(ResultTableStartTag()));
  EXPECT_EQ(std::string_view(kSizeLabelUtf8), ToUtf8(kSizeLabel));
}

}  // namespace
}  // namespace kelvane::wire
