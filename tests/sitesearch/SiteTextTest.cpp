// The pieces of the power search that read page text: the size text of a
// cell, the result count, the "nothing found" checks and detail addresses.
#include <gtest/gtest.h>

#include "sitesearch/RSearchThread.h"
#include "sitesearch/SiteText.h"

namespace kelvane {
namespace {

std::u16string SizeText(std::int32_t startPos, const std::u16string& html) {
  std::u16string result = u"stale";
  GetSizeText(startPos, html, result);
  return result;
}

TEST(GetSizeText, FindsTheFirstSizeBetweenCellAndTableEnd) {
  const struct {
    const char* why;
    std::u16string html;
    std::u16string expected;
  } cases[] = {
      {"decimal", u"<td>x<br>文件大小：700.5 MB</td></table>", u"文件大小：700.5 MB"},
      {"thousands", u"<td>文件大小：1,234.56 GB</td>", u"文件大小：1,234.56 GB"},
      {"integer, tab", u"<td>文件大小：700\tKB</td>", u"文件大小：700\tKB"},
      {"comma in unit class", u"<td>文件大小：7 M,B;</td>", u"文件大小：7 M,B"},
      {"first size wins", u"<td>文件大小：1 MB</td><td>文件大小：2 MB", u"文件大小：1 MB"},
      {"full-width digits are no size", u"<td>文件大小：７ MB</td></table>x",
       u"<td>文件大小：７ MB</td></table>"},
      {"no size: span through table end", u"<td>none</td></TaBlE><td>文件大小：9 MB",
       u"<td>none</td></TaBlE>"},
      {"no table end: rest of page", u"<td>none", u"<td>none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SizeText(1, c.html), c.expected) << c.why;
  }
}

TEST(GetSizeText, SpanStartsAtTheGivenPosition) {
  const std::u16string html = u"文件大小：1 MB</table><td>b</td></table>";
  // From position 18 ("<td>b..."): the first size lies before it.
  EXPECT_EQ(SizeText(18, html), u"<td>b</td></table>");
  // A "</table>" that starts before the position does not end the span.
  EXPECT_EQ(SizeText(12, html), u"table><td>b</td></table>");
  EXPECT_EQ(SizeText(static_cast<std::int32_t>(html.size()) + 1, html), u"");
  EXPECT_EQ(SizeText(500, html), u"");
}

TEST(ReadTotalCount, JoinsTheDigitsOfTheCountText) {
  auto page = [](const std::u16string& text) {
    return u"<td align=\"right\" nowrap style=\"padding-right:10px\">" + text + u"</td>";
  };
  EXPECT_EQ(ReadTotalCount(page(u"找到1,234个资源，用时0.01秒")), 1234);
  EXPECT_EQ(ReadTotalCount(page(u"找到95个资源，用时2秒")), 95);
  EXPECT_EQ(ReadTotalCount(page(u"找到0个资源，用时0.01秒")), 0);
  EXPECT_EQ(ReadTotalCount(page(u"找到2,147,483,647个")), 2147483647);
  EXPECT_THROW(ReadTotalCount(page(u"找到2,147,483,648个")), std::exception);
  EXPECT_THROW(ReadTotalCount(page(u"找到很多个资源，用时1秒")), std::exception);
  EXPECT_THROW(ReadTotalCount(u"<td>找到12个资源，</td>"), std::exception);
}

TEST(SiteFoundNothing, ZeroLineAndRedirectScriptOnly) {
  const std::u16string root = u"http://site.example/";
  EXPECT_TRUE(SiteFoundNothing(
      u"x<td align=\"right\" nowrap style=\"padding-right:10px\">找到0个资源，用时0秒</td>y",
      root));
  EXPECT_FALSE(SiteFoundNothing(
      u"<td align=\"right\" nowrap style=\"padding-right:10px\">找到0个资源，用时0.01秒</td>",
      root));
  EXPECT_TRUE(SiteFoundNothing(u"<script>location.href='http://site.example'</script>", root));
  EXPECT_FALSE(SiteFoundNothing(u"<script>location.href='http://site.example/'</script>", root));
  EXPECT_FALSE(SiteFoundNothing(u"<script>location.href='http://other'</script>", root));
}

TEST(ResolveDetailUrl, ResolvesLikeABrowser) {
  const std::u16string page = u"http://site.example/dir/s.php?w=a&order=0&page=2";
  const struct {
    std::u16string detail;
    std::u16string expected;
  } cases[] = {
      {u"http://other.example/x.html", u"http://other.example/x.html"},
      {u"HTTPS://Other/X", u"HTTPS://Other/X"},
      {u"ed2k://|file|a|1|H|/", u"ed2k://|file|a|1|H|/"},
      {u"/x/1.html", u"http://site.example/x/1.html"},
      {u"x/1.html", u"http://site.example/dir/x/1.html"},
      {u"../x/1.html", u"http://site.example/x/1.html"},
      {u"../../../x.html", u"http://site.example/x.html"},
      {u"./x.html#top", u"http://site.example/dir/x.html#top"},
      {u"?q=1", u"http://site.example/dir/s.php?q=1"},
      {u"//host.example/x", u"http://host.example/x"},
      {u"", u"http://site.example/dir/s.php?w=a&order=0&page=2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveDetailUrl(page, c.detail), c.expected);
  }
  EXPECT_EQ(ResolveDetailUrl(u"http://site.example", u"x.html"), u"http://site.example/x.html");
}

}  // namespace
}  // namespace kelvane
