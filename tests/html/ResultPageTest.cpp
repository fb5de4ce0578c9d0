// A result page shaped like the index site's, read the way the power-search
// scraper reads it: default settings, marked tables, rows, cells, the cells'
// tags, link texts and the cells' positions in the HTML.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "HtmlTestSupport.h"
#include "html/HtmlParser.h"

namespace kelvane {
namespace {

using testing::U;

// The marked table's start-tag source without its angle brackets; the scraper takes the table
// whose TagSource equals this text exactly, so every space and quote matters.
const char16_t kMarker[] =
    u"table style=\"width:700px;word-break:break-all;word-wrap:break-word\" border=\"0\" "
    u"cellpadding=\"0\" cellspacing=\"0\"";

// Reads the bytes in binary mode so line breaks reach FromUtf8 unchanged. A missing fixture yields
// an empty string, which SetUp's ASSERT_FALSE stops.
std::u16string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(KELVANE_HTML_FIXTURES) + "/" + name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return FromUtf8(bytes);
}

// The text from a cell's position through the first "</table>" after it.
std::u16string SpanFrom(const std::u16string& html, std::int32_t pos) {
  // InnerTextPos counts from 1, hence the minus one. Without a "</table>" the whole rest of the
  // page is returned; otherwise end + 8 keeps the closing tag itself, since "</table>" is 8
  // characters long.
  std::u16string rest = html.substr(static_cast<std::size_t>(pos - 1));
  std::size_t end = rest.find(u"</table>");
  return end == std::u16string::npos ? rest : rest.substr(0, end + 8);
}

// Each test gets a fresh parse of the fixture with the parser's default settings.
class ResultPage : public ::testing::Test {
 protected:
  void SetUp() override {
    html_ = ReadFixture("result-page.html");
    ASSERT_FALSE(html_.empty());
    parser_.Parse(html_);
  }

  // Items(1) is the second table, the marked one; row and column are 0-based indexes.
  TclHtmlTableCell* Cell(std::int32_t row, std::int32_t column) {
    return parser_.Tables().Items(1)->Rows().Items(row)->Cells().Items(column);
  }

  // The loop keeps overwriting, so this returns the last tag in the cell whose name matches "a" by
  // SameText, or nullptr when the cell has none.
  TclHtmlTag* LinkOf(TclHtmlTableCell* cell) {
    TclHtmlTag* link = nullptr;
    for (TclHtmlTag* tag : cell->Tags()) {
      if (SameText(tag->Name(), u"a")) {
        link = tag;
      }
    }
    return link;
  }

  std::u16string html_;
  TclHtmlParser parser_;
};

TEST_F(ResultPage, TheMarkedTableIsFoundByItsSource) {
  ASSERT_EQ(parser_.Tables().Count(), 2);
  // The first table must not match the marker, or a scraper taking the first match would read the
  // wrong table.
  EXPECT_FALSE(SameText(parser_.Tables().Items(0)->TagSource(), kMarker));
  EXPECT_EQ(parser_.Tables().Items(1)->TagSource(), kMarker);
  EXPECT_EQ(parser_.HTML(), html_);
}

TEST_F(ResultPage, RowsAndCells) {
  TclHtmlTable* table = parser_.Tables().Items(1);
  ASSERT_EQ(table->Rows().Count(), 2);
  EXPECT_EQ(table->Rows().Items(0)->Cells().Count(), 2);
  EXPECT_EQ(table->Rows().Items(1)->Cells().Count(), 2);
  EXPECT_EQ(parser_.Tables().Items(0)->Rows().Count(), 1);
}

TEST_F(ResultPage, CellsHoldTheirTagsAndTheTextsOfTheirLinks) {
  auto names = [](TclHtmlTableCell* cell) {
    std::u16string out;
    for (TclHtmlTag* tag : cell->Tags()) {
      // Text tags show as "#" and the others by name, all separated by single spaces, so two
      // adjacent texts read "# #".
      out += (out.empty() ? u"" : u" ") + std::u16string(tag->IsText() ? u"#" : tag->Name());
    }
    return out;
  };
  EXPECT_EQ(names(Cell(0, 0)), u"a # br span");
  EXPECT_EQ(names(Cell(0, 1)), u"a b # # br span");
  EXPECT_EQ(names(Cell(1, 0)), u"a #");
  EXPECT_EQ(names(Cell(1, 1)), u"span");
}

TEST_F(ResultPage, LinkTagsGiveCaptionAndAddress) {
  TclHtmlTag* first = LinkOf(Cell(0, 0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Text(), U("第一个 资源.mkv"));
  EXPECT_EQ(first->AttributeValue(u"href"), u"/d/1001.html");

  // The tag after this link's start tag is a b tag: the link's own source is
  // its text.
  TclHtmlTag* second = LinkOf(Cell(0, 1));
  EXPECT_EQ(second->Text(), u"a href=\"d/1002.html\" target=\"_blank\"");
  // The cast reaches LinkText, which still gives the caption even though Text holds the start
  // tag's source.
  EXPECT_EQ(static_cast<TclHtmlLink*>(second)->LinkText(), U("第二个资源.avi"));

  TclHtmlTag* third = LinkOf(Cell(1, 0));
  // The double space after "a" is kept in TagSource, and the upper-case "HREF" lookup below
  // expects the same value.
  EXPECT_EQ(third->TagSource(), u"a  href=\"/d/1003.html\"");
  EXPECT_EQ(third->Text(), U("多行\n名字.rmvb"));
  EXPECT_EQ(third->AttributeValue(u"HREF"), u"/d/1003.html");

  EXPECT_EQ(LinkOf(Cell(1, 1)), nullptr);
}

TEST_F(ResultPage, CellPositionsPointAtTheirContent) {
  auto startsWith = [this](TclHtmlTableCell* cell, const std::u16string& prefix) {
    return html_.compare(static_cast<std::size_t>(cell->InnerTextPos() - 1), prefix.size(),
                         prefix) == 0;
  };
  EXPECT_TRUE(startsWith(Cell(0, 0), u"<a href=\"/d/1001.html\""));
  EXPECT_TRUE(startsWith(Cell(0, 1), u"<a href=\"d/1002.html\""));
  // Cell (1, 0) starts with a link whose tag name is followed by a line break.
  EXPECT_TRUE(startsWith(Cell(1, 0), u"<a\n"));
  EXPECT_TRUE(startsWith(Cell(1, 1), U("没有链接 ")));

  EXPECT_NE(SpanFrom(html_, Cell(0, 0)->InnerTextPos()).find(U("文件大小：700.5 MB")),
            std::u16string::npos);
  std::u16string last = SpanFrom(html_, Cell(1, 1)->InnerTextPos());
  EXPECT_EQ(last.substr(last.size() - 8), u"</table>");
  EXPECT_NE(last.find(U("文件大小：12 GB")), std::u16string::npos);
}

TEST_F(ResultPage, PageFactsAndOtherCollections) {
  EXPECT_EQ(parser_.Title(), u"");  // no text outside links by default
  EXPECT_EQ(parser_.Keywords(), U("电驴,ed2k"));
  ASSERT_EQ(parser_.Links().Count(), 4);
  // The address is expected exactly as written in the page, with "&amp;" undecoded.
  EXPECT_EQ(parser_.Links().Last()->Href(), u"s.php?w=x&amp;order=0&amp;page=2");
  EXPECT_EQ(parser_.Links().Last()->LinkText(), U("下一页"));
  EXPECT_EQ(parser_.MetaTags().Count(), 2);

  // Changing the method alone does not update the result; the page is parsed again so the title
  // text is collected.
  parser_.SetParseMethod(pmAll);
  parser_.Parse(html_);
  EXPECT_EQ(parser_.Title(), U("电驴 资源搜索"));
}

}  // namespace
}  // namespace kelvane
