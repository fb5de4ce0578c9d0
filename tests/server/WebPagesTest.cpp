// The search page's markup without a browser: names that try to become
// markup, the address handed to the download client, the page links, and
// the texts the page shows for sizes, days and counts. (tests/web drives
// the real page in Chromium.)
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/WebPages.h"

namespace kelvane::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

Entry NamedEntry(std::string name, std::string link = "") {
  Entry entry;
  entry.Id = 1;
  entry.Name = std::move(name);
  entry.Link = link.empty()
                   ? "ed2k://|file|" + entry.Name + "|1000|0123456789abcdef0123456789abcdef|/"
                   : std::move(link);
  entry.Size = 1000;
  entry.Added = 1765000000;
  return entry;
}

// A search that found `total` entries, showing `entry` on its page.
WebSearch Found(std::string keywords, const Entry& entry, std::int64_t total = 1,
                std::int64_t page = 1, std::int64_t pages = 1) {
  WebSearch search;
  search.Keywords = std::move(keywords);
  search.Result = WebSearch::Outcome::kFound;
  search.Total = total;
  search.Page = page;
  search.Pages = pages;
  search.Entries = {entry};
  return search;
}

std::string PageOf(const Entry& entry) {
  return WebSearchPage(Found("k", entry));
}

// A tag of a page as the pages are written (attribute values in double
// quotes), with the text that follows it up to the next tag.
struct Tag {
  std::string Name;  // "/a" for an end tag
  std::vector<std::pair<std::string, std::string>> Attributes;
  std::string Text;
};

std::vector<Tag> Tags(std::string_view page) {
  std::vector<Tag> tags;
  size_t at = page.find('<');
  while (at != std::string_view::npos) {
    Tag tag;
    size_t pos = page.find_first_of(" >", at + 1);
    tag.Name = page.substr(at + 1, pos - at - 1);
    while (pos < page.size() && page[pos] == ' ') {
      const size_t name = pos + 1;
      pos = page.find_first_of("= >", name);
      std::string value;
      if (page[pos] == '=') {
        const size_t close = page.find('"', pos + 2);
        value = page.substr(pos + 2, close - pos - 2);
        pos = close + 1;
      }
      tag.Attributes.emplace_back(page.substr(name, page.find_first_of("= >", name) - name), value);
    }
    at = page.find('<', pos);
    tag.Text = page.substr(pos + 1, (at == std::string_view::npos ? page.size() : at) - pos - 1);
    tags.push_back(std::move(tag));
  }
  return tags;
}

// The page's markup without its texts and attribute values: the tags and
// their attribute names, in order.
std::vector<std::string> Skeleton(const std::string& page) {
  std::vector<std::string> skeleton;
  for (const Tag& tag : Tags(page)) {
    std::string item = tag.Name;
    for (const auto& attribute : tag.Attributes)
      item += " " + attribute.first;
    skeleton.push_back(item);
  }
  return skeleton;
}

TEST(WebPagesTest, NamesNeverBecomeMarkup) {
  const std::string plain = PageOf(NamedEntry("plain name.mkv"));
  const char* hostile[] = {
      "<script>alert(1)</script>.mkv",   "<img src=x onerror=alert(1)>",
      "\"><svg onload=alert(1)>",        "' onmouseover='alert(1)",
      "&lt;b&gt; &amp;amp; &#60;i&#62;", "</bdi></a><a href=\"javascript:alert(1)\">x",
      "<!-- comment --><![CDATA[ x ]]>",
  };
  for (const char* name : hostile) {
    SCOPED_TRACE(name);
    const std::string page = PageOf(NamedEntry(name));
    EXPECT_EQ(Skeleton(page), Skeleton(plain));
    EXPECT_THAT(page, HasSubstr("<bdi>" + WebText(name) + "</bdi>"));
  }
}

TEST(WebPagesTest, TextIsEscapedAndControlsShowAsReplacement) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"<a href='x'>&\"", "&lt;a href=&#39;x&#39;&gt;&amp;&quot;"},
      {"bell\x07 esc\x1b[2J del\x7f", "bell\xEF\xBF\xBD esc\xEF\xBF\xBD[2J del\xEF\xBF\xBD"},
      {"csi \xC2\x9B"
       "31m",
       "csi \xEF\xBF\xBD"
       "31m"},  // U+009B, a C1 control
      {"bad \xFF\xC3 bytes", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
      {"tab\tnewline\n", "tab\xEF\xBF\xBDnewline\xEF\xBF\xBD"},
      // Bidirectional controls are text: <bdi> keeps them inside the name.
      {"\xE2\x80\xAEgpj.exe", "\xE2\x80\xAEgpj.exe"},
      {"电驴 ed2k", "电驴 ed2k"},
  };
  for (const auto& test : cases)
    EXPECT_EQ(WebText(test.text), test.shown) << test.text;
}

TEST(WebPagesTest, TheLinkAddressIsAWholeUrlThatDecodesToTheLink) {
  struct Case {
    std::string link;
    std::optional<std::string> href;
  };
  const Case cases[] = {
      {"ed2k://|file|A b.mkv|100|0123456789ABCDEF0123456789ABCDEF|/",
       "ed2k://%7Cfile%7CA%20b.mkv%7C100%7C0123456789ABCDEF0123456789ABCDEF%7C/"},
      {"ED2K://|FILE|x|1|h|/", "ed2k://%7CFILE%7Cx%7C1%7Ch%7C/"},
      {"ed2k://|file|%E7%94%B5.txt|1|h|/", "ed2k://%7Cfile%7C%E7%94%B5.txt%7C1%7Ch%7C/"},
      {"ed2k://|file|电|1|h|/", "ed2k://%7Cfile%7C%E7%94%B5%7C1%7Ch%7C/"},
      {"ed2k://|file|\"<x>'&@:#?/\\|1|h|p=a:b|/",
       "ed2k://%7Cfile%7C%22%3Cx%3E%27%26%40%3A%23%3F%2F%5C%7C1%7Ch%7Cp=a%3Ab%7C/"},
      {"javascript:alert(1)//ed2k://|file|x|1|h|/", std::nullopt},
      {"ed2k://", std::nullopt},
  };
  for (const auto& test : cases)
    EXPECT_EQ(Ed2kHref(test.link), test.href) << test.link;
  // Nothing of a name is left for the attribute to end on.
  const std::string page = PageOf(NamedEntry("\" onclick=\"x"));
  EXPECT_THAT(page, HasSubstr("href=\"ed2k://%7Cfile%7C%22%20onclick=%22x%7C1000%7C"));
  // A link that is no ed2k link gives a name without an address.
  EXPECT_THAT(PageOf(NamedEntry("odd", "http://elsewhere/|file|odd|1|h|/")),
              Not(HasSubstr("elsewhere\">")));
}

// The texts of the page links, the current page in brackets.
std::string PagerOf(std::int64_t total, std::int64_t page, std::int64_t pages) {
  const std::string html = WebSearchPage(Found("a b", NamedEntry("x"), total, page, pages));
  const size_t start = html.find("<nav");
  if (start == std::string::npos)
    return "";
  std::string texts;
  for (const Tag& tag : Tags(html.substr(start, html.find("</nav>") - start))) {
    if (tag.Name != "a" && tag.Name != "span")
      continue;
    texts += (texts.empty() ? "" : " ") + (tag.Name == "span" ? "[" + tag.Text + "]" : tag.Text);
  }
  return texts;
}

TEST(WebPagesTest, PageLinksAroundTheCurrentPage) {
  EXPECT_EQ(PagerOf(45, 1, 3), "[1] 2 3 下一页");
  EXPECT_EQ(PagerOf(45, 3, 3), "首页 上一页 1 2 [3]");
  EXPECT_EQ(PagerOf(2000, 50, 100), "首页 上一页 48 49 [50] 51 52 下一页");
  EXPECT_EQ(PagerOf(2000, 2, 100), "首页 上一页 1 [2] 3 4 5 下一页");
  EXPECT_EQ(PagerOf(2000, 99, 100), "首页 上一页 96 97 98 [99] 100 下一页");
  EXPECT_EQ(PagerOf(20, 1, 1), "");
  // The links carry the keywords and the page.
  EXPECT_THAT(WebSearchPage(Found("流浪 地球&x", NamedEntry("x"), 45, 1, 3)),
              HasSubstr("href=\"search?q=%E6%B5%81%E6%B5%AA+%E5%9C%B0%E7%90%83%26x&amp;page=2\""));
}

TEST(WebPagesTest, SizesDaysAndCounts) {
  EXPECT_EQ(WebSizeText(1073741824), "1.00 GB");
  EXPECT_EQ(WebSizeText(1536), "1.50 KB");
  EXPECT_EQ(WebSizeText(1023), "1023 Byte(s)");
  setenv("TZ", "CST-8", 1);  // China, without the time zone files
  tzset();
  EXPECT_EQ(WebDayText(1765036800), "2025-12-07");  // 2025-12-06 16:00 UTC
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(WebDayText(1765036800), "2025-12-06");
  EXPECT_EQ(Grouped(0), "0");
  EXPECT_EQ(Grouped(999), "999");
  EXPECT_EQ(Grouped(1000), "1,000");
  EXPECT_EQ(Grouped(1234567), "1,234,567");
}

TEST(WebPagesTest, EveryPageLoadsOnlyItsOwnFilesAndCarriesNoScript) {
  const WebSearch found = Found("<script>", NamedEntry("x"));
  WebSearch failed = found;
  failed.Result = WebSearch::Outcome::kFailed;
  const std::string pages[] = {WebHomePage(1234),
                               WebHomePage(std::nullopt),
                               WebSearchPage(found),
                               WebSearchPage(failed),
                               WebLuckyPage(std::vector{NamedEntry("x")}),
                               WebLuckyPage(std::nullopt)};
  for (const std::string& page : pages) {
    EXPECT_THAT(page, HasSubstr("<html lang=\"zh-CN\">"));
    EXPECT_THAT(page, HasSubstr("<meta name=\"viewport\""));
    for (const Tag& tag : Tags(page)) {
      for (const auto& [name, value] : tag.Attributes) {
        EXPECT_NE(name, "style");
        EXPECT_FALSE(name.starts_with("on")) << "an event handler: " << name;
        if (name == "src" || name == "href" || name == "action" || name == "formaction") {
          EXPECT_TRUE(value.find(':') == std::string::npos || value.starts_with("ed2k://"))
              << value;
        }
      }
    }
    // One script, the page's own file.
    EXPECT_EQ(page.find("<script"), page.rfind("<script"));
    EXPECT_THAT(page, HasSubstr("<script src=\"static/page.js?v="));
  }
}

}  // namespace
}  // namespace kelvane::server
