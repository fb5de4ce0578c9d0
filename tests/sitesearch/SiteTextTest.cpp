// The pieces of the power search that read page text: the size text of a
// cell, the result count, the "nothing found" checks and detail addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "sitesearch/RSearchThread.h"
#include "sitesearch/SiteText.h"
#include "support/CodePage.h"
#include "wire/IndexSite.h"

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

TEST(GetSizeText, ASpanWithoutASizeKeepsItsFirst256Characters) {
  const std::u16string longCell = u"<td>" + std::u16string(1000, u'x') + u"</td></table>";
  EXPECT_EQ(SizeText(1, longCell), longCell.substr(0, kMaxSpanChars));
  // The cut never separates the halves of a character outside the BMP.
  const std::u16string pairs = u"<td>" + std::u16string(251, u'y') + u"😀😀😀</table>";
  EXPECT_EQ(SizeText(1, pairs), pairs.substr(0, 255));
  EXPECT_EQ(SizeText(2, pairs), pairs.substr(1, 256));
  // A size far from the cell is still found.
  EXPECT_EQ(SizeText(1, longCell + u"文件大小：1 KB"), longCell.substr(0, kMaxSpanChars));
  EXPECT_EQ(SizeText(1, u"<td>" + std::u16string(5000, u'z') + u"文件大小：1 KB</table>"),
            u"文件大小：1 KB");
}

// The finder gives every cell what GetSizeText gives it, at every position
// of a page that puts sizes and table ends in awkward places.
TEST(SizeTextFinder, AgreesWithGetSizeTextAtEveryPosition) {
  const std::u16string html =
      u"<table><tr><td>文件大小：1 MB</td><td>none</td></tr></table>"
      u"<td>文件大小：文件大小：2.5 GB,kb</td></TABLE>"
      u"<td>😀文件大小：3 MB😀</td><td>文件大小：1,234.5 Kb</TaBlE>文件大小：4 MB"
      u"<td>" +
      std::u16string(300, u'w') +
      u"😀😀</table>"
      u"<td>nested<table><tr><td>文件大小：5\tTB</td></tr></table>文件大小：6 B</table>"
      u"文件大小：7 MB</table><td>文件大小：8 MB\xD800</td>\xDC00文件大小：9 KB"
      u"<td>文件大小：10 M";
  const SizeTextFinder finder(html);
  for (std::int32_t pos = -1; pos <= static_cast<std::int32_t>(html.size()) + 2; ++pos) {
    ASSERT_EQ(finder.SizeText(pos), SizeText(pos, html)) << "position " << pos;
  }
}

// A table of many cells without a size text made every cell convert and keep
// the rest of its table: 16,000 cells took 12 s and 2.5 GB. The bounds only
// catch that: linear, this page takes a fraction of a second.
TEST(ExtractPageRecords, ALargeTableCostsTimeAndMemoryInProportion) {
  std::u16string page = u"<" + std::u16string(wire::kResultTableSource) + u">";
  constexpr int kSized = 20000;  // a size in every thousandth cell
  constexpr int kRows = 30000;   // the last 10,000 without any
  for (int i = 0; i < kRows; ++i) {
    page += i < kSized && i % 1000 == 999 ? u"<tr><td>文件大小：1.5 GB</td></tr>\n"
                                          : u"<tr><td></td></tr>\n";
  }
  page += u"</table>";
  TSearchObjList list;
  const auto start = std::chrono::steady_clock::now();
  ExtractPageRecords(std::move(page), u"k", u"http://site/s.php", list);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  auto records = list.Lock();
  ASSERT_EQ(records->size(), static_cast<size_t>(kRows));
  int sized = 0;
  size_t longest = 0;
  for (TSearchObj* record : *records) {
    sized += record->Size == u"文件大小：1.5 GB";
    longest = std::max(longest, record->Size.size());
  }
  EXPECT_EQ(sized, kSized);
  EXPECT_EQ(longest, kMaxSpanChars);
  EXPECT_EQ((*records)[kSized]->Size.rfind(u"</td></tr>\n<tr><td></td></tr>", 0), 0u);
  EXPECT_EQ(records->back()->Size, u"</td></tr>\n</table>");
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

// A count cell of 400 KB of digits: every digit is a match, and checking the
// rest of the text again for each one took 45 s. The bound only catches that.
TEST(ReadTotalCount, AHugeCountCellFailsInLinearTime) {
  const std::u16string page = u"<td align=\"right\" nowrap style=\"padding-right:10px\">找到" +
                              std::u16string(400 * 1024, u'9') + u"个资源，用时0秒</td>";
  const auto start = std::chrono::steady_clock::now();
  try {
    ReadTotalCount(page);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    // The message names the number without repeating all of it.
    EXPECT_LT(std::string(error.what()).size(), 200u);
    EXPECT_NE(std::string(error.what()).find("is not a valid integer value"), std::string::npos);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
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
      // Blanks around an address are no part of it.
      {u" http://other.example/d.html ", u"http://other.example/d.html"},
      {u"\t\r\n/x/1.html\f ", u"http://site.example/x/1.html"},
      {u" x y.html ", u"http://site.example/dir/x y.html"},
      // No address, or a fragment alone: nothing to fetch.
      {u"", u""},
      {u"  \t\n", u""},
      {u"#", u""},
      {u"#top", u""},
      {u" #top ", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveDetailUrl(page, c.detail), c.expected) << ToUtf8(c.detail);
  }
  EXPECT_EQ(ResolveDetailUrl(u"http://site.example", u"x.html"), u"http://site.example/x.html");
}

}  // namespace
}  // namespace kelvane
