// Filing of tags in collections, tables, rows and cells, links and forms;
// the events and their order; the page facts.
#include <gtest/gtest.h>

#include "HtmlDump.h"
#include "HtmlTestSupport.h"
#include "html/HtmlParser.h"

namespace kelvane {
namespace {

using testing::Indexes;
using testing::Utf8;

// Records every event as "Name(i,j,...)" with the indexes of its element
// arguments in Tags; attributes as "tag.k".
class EventLog {
 public:
  // Hooks every parser event to Add. The lambdas capture this, and FParser refers to the parser,
  // so the log and the parser must both stay alive while Parse runs. The attribute's index is
  // taken as AttributeCount() - 1, which relies on the attribute having just been appended when
  // its event fires.
  explicit EventLog(TclHtmlParser& parser) : FParser(parser) {
    parser.SetOnParseTag([this](TclHtmlParser* s, TclHtmlTag* t) { Add(s, "tag", {t}); });
    parser.SetOnParseAttribute([this](TclHtmlParser* s, TclHtmlTag* t, TclHtmlAttribute* a) {
      Add(s, "attribute", {t}, std::to_string(t->AttributeCount() - 1) + ":" + Utf8(a->Name()));
    });
    parser.SetOnParseForm([this](TclHtmlParser* s, TclHtmlForm* f) { Add(s, "form", {f}); });
    parser.SetOnParseLink([this](TclHtmlParser* s, TclHtmlLink* l) { Add(s, "link", {l}); });
    parser.SetOnParseFrame([this](TclHtmlParser* s, TclHtmlFrame* f) { Add(s, "frame", {f}); });
    parser.SetOnParseImage([this](TclHtmlParser* s, TclHtmlImage* i) { Add(s, "image", {i}); });
    parser.SetOnParseFormControl([this](TclHtmlParser* s, TclHtmlForm* f, TclHtmlTag* c) {
      Add(s, "control", {f, c});
    });
    parser.SetOnParseTable([this](TclHtmlParser* s, TclHtmlTable* t) { Add(s, "table", {t}); });
    parser.SetOnParseTableRow([this](TclHtmlParser* s, TclHtmlTable* t, TclHtmlTableRow* r) {
      Add(s, "row", {t, r});
    });
    parser.SetOnParseTableCell(
        [this](TclHtmlParser* s, TclHtmlTable* t, TclHtmlTableRow* r, TclHtmlTableCell* c) {
          Add(s, "cell", {t, r, c});
        });
    parser.SetOnParseTableCellTag([this](TclHtmlParser* s, TclHtmlTable* t, TclHtmlTableRow* r,
                                         TclHtmlTableCell* c, TclHtmlTag* x) {
      Add(s, "celltag", {t, r, c, x});
    });
    parser.SetOnParseMetaTag([this](TclHtmlParser* s, TclHtmlMetaTag* m) { Add(s, "meta", {m}); });
  }

  std::string Text() const { return FText; }

 private:
  // Appends one entry per event and separates entries with single spaces. Each element argument
  // becomes its index through testing::IndexText, and the extra text is added last. For example, a
  // cell event with table 0, row 1 and cell 2 gives "cell(0,1,2)". It also checks that each event
  // names this log's parser as its sender.
  void Add(TclHtmlParser* sender, const char* name, std::initializer_list<TclHtmlTag*> tags,
           const std::string& extra = "") {
    EXPECT_EQ(sender, &FParser);
    if (!FText.empty()) {
      FText += ' ';
    }
    FText += name;
    FText += '(';
    std::string arguments;
    for (TclHtmlTag* tag : tags) {
      arguments += (arguments.empty() ? "" : ",") + testing::IndexText(FParser, tag);
    }
    FText += arguments + (extra.empty() ? "" : "," + extra) + ')';
  }

  TclHtmlParser& FParser;
  std::string FText;
};

// Shows the firing order. Each attribute fires before its tag. Each tag fires before its
// kind-specific event. Every tag made inside a cell, text included, is then announced again as a
// celltag.
TEST(HtmlEvents, FireInTheirOrder) {
  TclHtmlParser parser;
  parser.SetParseMethod(pmAll);
  EventLog log(parser);
  parser.Parse(u"<table border=1><tr><td><a href=u>x</a></td></tr></table>");
  // Tags: 0 table, 1 tr, 2 td, 3 a, 4 text x.
  EXPECT_EQ(log.Text(),
            "attribute(0,0:border) tag(0) table(0) tag(1) row(0,1) tag(2) cell(0,1,2) "
            "attribute(3,0:href) tag(3) link(3) celltag(0,1,2,3) tag(4) celltag(0,1,2,4)");
}

// The parse method is left at its default, but closing tags are on, so </form> takes index 2 and
// fires nothing. Tags: 0 form, 1 input, 2 /form, 3 frame, 4 iframe, 5 img, 6 meta, 7 tr, 8 td, 9
// table, 10 td, 11 tr, 12 td.
TEST(HtmlEvents, EveryKindIsAnnounced) {
  TclHtmlParser parser;
  EventLog log(parser);
  parser.SetIncludeClosingTags(true);
  parser.Parse(
      u"<form><input></form><frame><iframe><img><meta name=a><tr><td>"
      u"<table><td><tr><td>");
  // Closing tags fire nothing; a row outside a table and a cell without a row
  // are announced as tags only.
  EXPECT_EQ(log.Text(),
            "tag(0) form(0) tag(1) control(0,1) tag(3) frame(3) tag(4) frame(4) tag(5) image(5) "
            "attribute(6,0:name) tag(6) meta(6) tag(7) tag(8) tag(9) table(9) tag(10) tag(11) "
            "row(9,11) tag(12) cell(9,11,12)");
}

// Expects the same sequence as FireInTheirOrder, written as JSON by DumpHtml. An attribute entry
// carries its tag index and its attribute index.
TEST(HtmlEvents, TheDumpListsTheSameEvents) {
  THtmlDumpOptions options;
  options.Method = pmAll;
  options.Events = true;
  std::string dump =
      DumpHtml(u"<table border=1><tr><td><a href=u>x</a></td></tr></table>", options);
  // The dump ends with a newline. Searching back from size - 2 skips that newline and finds the
  // one before it, so last holds only the final events line.
  std::string last = dump.substr(dump.rfind('\n', dump.size() - 2) + 1);
  EXPECT_EQ(last, R"({"line":"events","items":[["OnParseAttribute",0,0],["OnParseTag",0],)"
                  R"(["OnParseTable",0],["OnParseTag",1],["OnParseTableRow",0,1],["OnParseTag",2],)"
                  R"(["OnParseTableCell",0,1,2],["OnParseAttribute",3,0],["OnParseTag",3],)"
                  R"(["OnParseLink",3],["OnParseTableCellTag",0,1,2,3],["OnParseTag",4],)"
                  R"(["OnParseTableCellTag",0,1,2,4]]})"
                  "\n");
}

// Under the default method, the cell holds the link and one more tag, and the link's Text() is its
// inner "x". Five tags are made in all.
TEST(HtmlTables, CellsHoldTagsAndLinkTextsUnderTheDefaultMethod) {
  TclHtmlParser parser;
  parser.Parse(u"<table><tr><td><a href=u>x</a> y</td></tr></table>");
  ASSERT_EQ(parser.Tables().Count(), 1);
  TclHtmlTable* table = parser.Tables().First();
  ASSERT_EQ(table->Rows().Count(), 1);
  ASSERT_EQ(table->Rows().First()->Cells().Count(), 1);
  TclHtmlTableCell* cell = table->Rows().First()->Cells().First();
  EXPECT_EQ(Indexes(parser, cell->Tags()), "3 4");
  EXPECT_EQ(cell->Tags().Items(0)->Text(), u"x");
  EXPECT_EQ(parser.Tags().Count(), 5);
}

// Tags: 0 table, 1 tr, 2 td, 3 a, 4 newline, 5 td, 6 b, 7 newline. Each newline comes after a
// closing tag but is filed in the cell that was last opened.
TEST(HtmlTables, ContentBetweenCellsGoesToThePreviousCell) {
  TclHtmlParser parser;
  parser.SetParseMethod(pmAll);
  parser.Parse(u"<table><tr><td>a</td>\n<td>b</td></tr>\n</table>");
  TclHtmlTableRow* row = parser.Tables().First()->Rows().First();
  ASSERT_EQ(row->Cells().Count(), 2);
  EXPECT_EQ(Indexes(parser, row->Cells().Items(0)->Tags()), "3 4");
  EXPECT_EQ(Indexes(parser, row->Cells().Items(1)->Tags()), "6 7");
  EXPECT_EQ(parser.Tags().Items(4)->TagSource(), u"\n");
  EXPECT_EQ(parser.Tags().Items(7)->TagSource(), u"\n");
}

// Tags: 0 table, 1 td, 2 a, 3 tr, 4 td, 5 b. The first td has no row to join, so the only cell is
// tag 4, and it holds just tag 5.
TEST(HtmlTables, ACellBeforeAnyRowIsFiledNowhere) {
  TclHtmlParser parser;
  parser.SetParseMethod(pmAll);
  parser.Parse(u"<table><td>a</td><tr><td>b</td></tr></table>");
  TclHtmlTable* table = parser.Tables().First();
  ASSERT_EQ(table->Rows().Count(), 1);
  TclHtmlTableRow* row = table->Rows().First();
  ASSERT_EQ(row->Cells().Count(), 1);
  EXPECT_EQ(Indexes(parser, row->Cells().First()->Tags()), "5");
  EXPECT_EQ(parser.Tags().Items(5)->TagSource(), u"b");
}

// The inner table itself, tag 4, is filed in the outer cell. After the inner table closes, "p"
// again goes to the outer cell.
TEST(HtmlTables, NestedTablesFillTheirOwnCells) {
  TclHtmlParser parser;
  parser.SetParseMethod(pmAll);
  parser.Parse(u"<table><tr><td>o<table><tr><td>i</td></tr></table>p</td></tr></table>");
  // Tags: 0 table, 1 tr, 2 td, 3 o, 4 table, 5 tr, 6 td, 7 i, 8 p.
  ASSERT_EQ(parser.Tables().Count(), 2);
  EXPECT_EQ(Indexes(parser, parser.Tables()), "0 4");
  TclHtmlTableCell* outer = parser.Tables().Items(0)->Rows().First()->Cells().First();
  TclHtmlTableCell* inner = parser.Tables().Items(1)->Rows().First()->Cells().First();
  EXPECT_EQ(Indexes(parser, outer->Tags()), "3 4 8");
  EXPECT_EQ(Indexes(parser, inner->Tags()), "7");
  EXPECT_EQ(parser.Tables().Items(0)->Rows().Count(), 1);
}

// The <p> that is never closed keeps </td></tr></table> from closing the table. The later tr
// therefore becomes its second row, and the div nests inside the p.
TEST(HtmlTables, AnElementLeftOpenKeepsTheTableOpen) {
  TclHtmlParser parser;
  parser.Parse(u"<table><tr><td>a<p>b</td></tr></table><div><tr><td><a href=x>y</a>");
  ASSERT_EQ(parser.Tables().Count(), 1);
  TclHtmlTable* table = parser.Tables().First();
  ASSERT_EQ(table->Rows().Count(), 2);
  TclHtmlTableCell* late = table->Rows().Items(1)->Cells().First();
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->Tags().Count(), 2);                                  // the link and its text
  EXPECT_EQ(parser.Tags().Items(4)->Owner(), parser.Tags().Items(3));  // div inside p
}

// Tags: 0 table, 1 tr, 2 /tr, 3 /table, 4 tr, 5 table, 6 /table. The tr at 4 comes after </table>,
// so no table takes it, and the second table stays empty.
TEST(HtmlTables, AClosedTableTakesNoMoreRows) {
  TclHtmlParser parser;
  parser.SetIncludeClosingTags(true);
  parser.Parse(u"<table><tr></tr></table><tr><table></table>");
  ASSERT_EQ(parser.Tables().Count(), 2);
  EXPECT_EQ(parser.Tables().Items(0)->Rows().Count(), 1);
  EXPECT_EQ(parser.Tables().Items(1)->Rows().Count(), 0);
  // Closing tags have the class of their name but are filed nowhere.
  TclHtmlTag* closing = parser.Tags().Items(3);
  EXPECT_TRUE(closing->IsClosingTag());
  EXPECT_EQ(closing->ClassKind(), TclHtmlTagClass::Table);
  EXPECT_NE(dynamic_cast<TclHtmlTable*>(closing), nullptr);
  EXPECT_EQ(closing->TagSource(), u"");
  EXPECT_EQ(closing->Name(), u"table");
}

// Each property reads its attribute through the integer rule. height=x fails that rule and reads
// as 0.
TEST(HtmlTables, PropertiesReadTheirAttributes) {
  TclHtmlParser parser;
  parser.Parse(
      u"<table border=2 cellspacing=3 cellpadding=4 width=500 height=x>"
      u"<tr colspan=1 rowspan=2 width=3 height=4><th colspan=5 rowspan=6 width=7 height=8>");
  TclHtmlTable* table = parser.Tables().First();
  EXPECT_EQ(table->Border(), 2);
  EXPECT_EQ(table->CellSpacing(), 3);
  EXPECT_EQ(table->CellPadding(), 4);
  EXPECT_EQ(table->Width(), 500);
  EXPECT_EQ(table->Height(), 0);
  TclHtmlTableRow* row = table->Rows().First();
  // Every value is a single digit, so scaling by 1000, 100, 10 and 1 places them side by side.
  // ColSpan 1, RowSpan 2, Width 3 and Height 4 give 1234.
  EXPECT_EQ(row->ColSpan() * 1000 + row->RowSpan() * 100 + row->Width() * 10 + row->Height(), 1234);
  TclHtmlTableCell* cell = row->Cells().First();
  EXPECT_EQ(cell->ColSpan() * 1000 + cell->RowSpan() * 100 + cell->Width() * 10 + cell->Height(),
            5678);
}

// Tags: 0 form, 1 input, 2 select, 3 option, 4 input. The input after </form> is still filed in
// the form, as the third control with index 4.
TEST(HtmlForms, ControlsBelongToTheNearestOpenForm) {
  TclHtmlParser parser;
  EventLog log(parser);
  parser.Parse(
      u"<form name=f action=/s method=post enctype=x><input name=q><select name=s>"
      u"<option>x</select></form><input name=z>");
  ASSERT_EQ(parser.Forms().Count(), 1);
  TclHtmlForm* form = parser.Forms().First();
  EXPECT_EQ(form->FormName(), u"f");
  EXPECT_EQ(form->Action(), u"/s");
  EXPECT_EQ(form->Method(), u"post");
  EXPECT_EQ(form->EncType(), u"x");
  ASSERT_EQ(form->Controls().Count(), 3);
  EXPECT_EQ(form->Controls().Items(0)->AttributeValue(u"name"), u"q");
  EXPECT_EQ(form->Controls().Items(1)->AttributeValue(u"name"), u"s");
  EXPECT_EQ(form->Controls().Items(2)->AttributeValue(u"name"), u"z");
  EXPECT_NE(log.Text().find("control(0,1)"), std::string::npos);
  EXPECT_NE(log.Text().find("control(0,2)"), std::string::npos);
  EXPECT_NE(log.Text().find("control(0,4)"), std::string::npos);
}

// Tags: 0 form, 1 textarea, 2 form, 3 div, 4 TEXTAREA, 5 select. The first form is closed, so
// textarea 1 joins no form. The second form is never closed and takes 4 and 5, and the upper-case
// name is matched too.
TEST(HtmlForms, AClosedFormTakesNoControls) {
  TclHtmlParser parser;
  parser.Parse(u"<form></form><textarea><form><div><TEXTAREA></div><select>");
  ASSERT_EQ(parser.Forms().Count(), 2);
  EXPECT_EQ(parser.Forms().Items(0)->Controls().Count(), 0);
  EXPECT_EQ(Indexes(parser, parser.Forms().Items(1)->Controls()), "4 5");
}

// The inner link is itself filed in the outer link, but its text "two" goes only to the inner one.
// "three" comes after the first </a> and joins neither link.
TEST(HtmlLinks, ALinkHoldsEverythingMadeWhileItIsOpen) {
  TclHtmlParser parser;
  parser.SetParseMethod(pmAll);
  parser.Parse(u"<a href=1>one<a href=2>two</a>three</a>");
  // Tags: 0 a1, 1 one, 2 a2, 3 two, 4 three.
  ASSERT_EQ(parser.Links().Count(), 2);
  TclHtmlLink* first = parser.Links().Items(0);
  TclHtmlLink* second = parser.Links().Items(1);
  EXPECT_EQ(Indexes(parser, first->Tags()), "1 2");
  EXPECT_EQ(first->LinkText(), u"one");
  EXPECT_EQ(Indexes(parser, second->Tags()), "3");
  EXPECT_EQ(second->Href(), u"2");
  EXPECT_EQ(parser.Tags().Items(4)->TagSource(), u"three");
}

// The "/" before ">" marks the link as self-closing, so it is not part of the href, and "/dir/"
// reads as "/dir". The second link closes at once and holds no tags.
TEST(HtmlLinks, ASelfClosingLinkClosesAtOnce) {
  TclHtmlParser parser;
  parser.Parse(u"<a href=/dir/>y</a><a href=u target=_blank/><b>z");
  EXPECT_EQ(parser.Tags().Count(), 3);  // both links and b; no text
  EXPECT_EQ(parser.Links().Items(0)->Href(), u"/dir");
  EXPECT_EQ(parser.Links().Items(1)->Target(), u"_blank");
  EXPECT_EQ(parser.Links().Items(1)->Tags().Count(), 0);
}

// Frames collects both frame and iframe whatever the case of the name. Image sizes go through the
// integer rule.
TEST(HtmlCollections, FramesImagesAndMetaTags) {
  TclHtmlParser parser;
  parser.Parse(
      u"<frame src=a><IFRAME src=b><img src=c alt=d width=10 height=20>"
      u"<meta http-equiv=refresh content=5><META name=x>");
  EXPECT_EQ(Indexes(parser, parser.Frames()), "0 1");
  EXPECT_EQ(parser.Frames().Items(1)->Src(), u"b");
  TclHtmlImage* image = parser.Images().First();
  EXPECT_EQ(image->Src(), u"c");
  EXPECT_EQ(image->Alt(), u"d");
  EXPECT_EQ(image->Width(), 10);
  EXPECT_EQ(image->Height(), 20);
  ASSERT_EQ(parser.MetaTags().Count(), 2);
  EXPECT_EQ(parser.MetaTags().First()->HttpEquiv(), u"refresh");
  EXPECT_EQ(parser.MetaTags().First()->Content(), u"5");
  EXPECT_EQ(parser.MetaTags().Last()->MetaName(), u"x");
}

// Author keeps the first author meta, so the later "later" is ignored. Meta names match without
// regard to case. Under pmTagsOnly no text tag follows the title, so Title is empty, while the
// meta facts stay the same.
TEST(HtmlPageFacts, TitleAndMetaFacts) {
  const std::u16string page =
      u"<title> T </title><meta name=\"Author\" content=\"me\">"
      u"<meta name=DESCRIPTION content=d><meta name=keywords content=k>"
      u"<meta name=author content=later>";
  TclHtmlParser parser;
  parser.SetParseMethod(pmAll);
  parser.Parse(page);
  EXPECT_EQ(parser.Title(), u" T ");
  EXPECT_EQ(parser.Author(), u"me");
  EXPECT_EQ(parser.Description(), u"d");
  EXPECT_EQ(parser.Keywords(), u"k");

  parser.SetParseMethod(pmTagsOnly);
  parser.Parse(page);
  EXPECT_EQ(parser.Title(), u"");
  EXPECT_EQ(parser.Author(), u"me");
}

// The first name is "a", so the later name="author" is never looked at and no author is recorded.
TEST(HtmlPageFacts, OnlyTheFirstNameOfAMetaTagCounts) {
  TclHtmlParser parser;
  parser.Parse(u"<meta content=\"x\" name=\"a\" name=\"author\">");
  EXPECT_EQ(parser.Author(), u"");
}

TEST(HtmlPageFacts, TheTitleIsTheTextRightAfterTheFirstTitleTag) {
  TclHtmlParser parser;
  parser.SetParseMethod(pmAll);
  // The first title tag is followed by <b>, not by text, so Title stays empty. The second title's
  // "y" does not count.
  parser.Parse(u"<title><b>x</b></title><title>y</title>");
  EXPECT_EQ(parser.Title(), u"");
  parser.SetParseMethod(pmTextOnly);
  parser.SetIncludeClosingTags(true);
  parser.Parse(u"<title>x</title>after<p>");
  EXPECT_EQ(parser.Title(), u"after");  // the closing tag is the first "title"
}

}  // namespace
}  // namespace kelvane
