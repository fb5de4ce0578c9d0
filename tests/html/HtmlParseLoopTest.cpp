// The parse loop: which tags, text pieces and closing tags come out, their
// sources, owners and positions, under each parse method.
#include <gtest/gtest.h>

#include "HtmlTestSupport.h"
#include "html/HtmlParser.h"

namespace kelvane {
namespace {

using testing::Signature;
using testing::Utf8;

// One row of a parse table: the HTML to parse, the parse method, whether closing tags are kept,
// and the expected Signature of the resulting Tags.
struct LoopCase {
  const char16_t* html;
  TclHtmlParseMethod method;
  bool closing;
  const char* tags;  // see Signature

  // The parse method and the closing-tag switch, as a short name.
  std::string Settings() const {
    // The array is indexed by the method's value, so its order must follow the enumeration. For
    // example, the method at index 1 with closing tags on gives "TagsOnlyClosing".
    const char* methods[] = {"All", "TagsOnly", "TextOnly"};
    return std::string(methods[method]) + (closing ? "Closing" : "");
  }

  // googletest calls PrintTo to show a parameter in failure messages. Control characters in the
  // HTML appear escaped, so a failing row stays on one line.
  friend void PrintTo(const LoopCase& c, std::ostream* os) {
    *os << testing::Printable(c.html) << " (" << c.Settings() << ')';
  }
};

// Gives each instantiated row a distinct, readable test name. For example, row 3, "<!-->a<b>",
// becomes "03_a_b" followed by "_" and its settings, because each run of non-alphanumeric
// characters collapses to one "_" and trailing ones are dropped.
std::string LoopCaseName(const ::testing::TestParamInfo<LoopCase>& info) {
  return testing::CaseName(info.index, info.param.html, info.param.Settings());
}

// A parameterised fixture with no state. Each table below runs MakesTheseTags once per row.
class ParseLoop : public ::testing::TestWithParam<LoopCase> {};

// A fresh parser per row, so rows cannot affect each other. The HTML is streamed as UTF-8 after a
// mismatch so the failing input can be read.
TEST_P(ParseLoop, MakesTheseTags) {
  const LoopCase& c = GetParam();
  TclHtmlParser parser;
  // Both settings are applied before Parse, which reads them during the parse.
  parser.SetParseMethod(c.method);
  parser.SetIncludeClosingTags(c.closing);
  parser.Parse(c.html);
  EXPECT_EQ(Signature(parser), c.tags) << Utf8(c.html);
}

// Named constants so the closing switch reads as a word in the table rows.
constexpr bool kClosing = true;
constexpr bool kNoClosing = false;

// Comment lexems. A start lexem gives a tag whose source is the tag text up to and including the
// lexem's last character, placed one past that character. In the first row, "<!--" ends at
// character 5, giving <!-->@6.
INSTANTIATE_TEST_SUITE_P(
    Comments, ParseLoop,
    ::testing::Values(
        LoopCase{u"x<!-- c -->y<p>z</p>", pmAll, kClosing,
                 R"("x"@1 <!-->@6 </!-->@9 "y"@12 <p>@16 "z"@16^4 </p>@17)"},
        // "--->" does not end a comment: the checker does not test a
        // mismatching character against the lexem's start again.
        LoopCase{u"<!-- a --->b<p>c</p>-->d<i>", pmAll, kNoClosing, R"(<!-->@5 "d"@24 <i>@28)"},
        LoopCase{u"<!---->b<p>", pmAll, kNoClosing, "<!-->@5"},
        LoopCase{u"<!-->a<b>", pmAll, kNoClosing, R"(<!-->@5 "a"@6 <b>@10)"},
        // "<<!--" starts no comment, so the text up to ">" is one tag.
        LoopCase{u"<<!--x-->y<i>", pmAll, kNoClosing, R"(<!--x-->@10 "y"@10^0 <i>@14^0)"},
        LoopCase{u"a<!-- <p>", pmAll, kNoClosing, R"("a"@1 <!-->@6)"},
        // Every "-->" makes a closing tag named by the last tag text.
        LoopCase{u"<!--a-->b-->", pmAll, kClosing, "<!-->@5 </!-->@6 </!-->@10"},
        LoopCase{u"<p>x-->", pmAll, kClosing, "<p>@4 </>@5"},
        LoopCase{u"<p>a<!--c-->b</p>", pmTextOnly, kClosing,
                 R"("a"@4 <!-->@9 </!-->@10 "b"@13 </p>@14)"}),
    LoopCaseName);

// Plain tags and text. A ">" outside a tag is dropped and a "<" inside a tag is ignored. So "a > b
// < c <d>" gives the text "a  b ", placed at 6 - 4 = 2 from its length, and one tag " c d".
INSTANTIATE_TEST_SUITE_P(
    TagsAndText, ParseLoop,
    ::testing::Values(LoopCase{u"a > b < c <d>", pmAll, kNoClosing, R"("a  b "@2 < c d>@14)"},
                      LoopCase{u"<img src=a/><a href=/dir/>y</a>", pmAll, kNoClosing,
                               R"(<img src=a>@13 <a href=/dir>@27 "y"@27)"},
                      LoopCase{u"hello world", pmAll, kNoClosing, ""},
                      LoopCase{u"<p>hello", pmAll, kNoClosing, "<p>@4"},
                      LoopCase{u"<p>abc<b", pmAll, kNoClosing, R"(<p>@4 "abc"@4^0)"},
                      LoopCase{u"<br>text<i>", pmAll, kNoClosing, R"(<br>@5 "text"@5 <i>@12)"},
                      LoopCase{u"<BR>x<i>", pmAll, kNoClosing, R"(<BR>@5 "x"@5 <i>@9)"},
                      // The name is trimmed before the look-up in the non-closing names.
                      LoopCase{u"<\x01"
                               u"br>x<i>",
                               pmAll, kNoClosing,
                               "<\x01"
                               R"(br>@6 "x"@6 <i>@10)"},
                      LoopCase{u"<x /><y>", pmAll, kNoClosing, "<x >@6 <y>@9"},
                      LoopCase{u"<>a</>", pmAll, kClosing, R"("a"@3 </>@4)"},
                      // A ">" inside quotes ends the tag; the dropped ">" after the quote
                      // shortens the text piece and moves its position.
                      LoopCase{u"<a title=\"x>y\">z<i>", pmAll, kNoClosing,
                               R"(<a title="x>@13 "y"z"@14^0 <i>@20^0)"},
                      LoopCase{u"<a<b>c<i>", pmAll, kNoClosing, R"(<ab>@6 "c"@6^0 <i>@10^0)"},
                      LoopCase{u"<p</x>y<i>", pmAll, kClosing, R"(</px>@2 "y"@7 <i>@11)"},
                      LoopCase{u"<p>1/2<a href=u>n</a></p>", pmTagsOnly, kNoClosing,
                               R"(<p>@4 <a href=u>@17^0 "n"@17^1)"},
                      LoopCase{u"<a href=u><b>x</a>y<i>", pmTagsOnly, kNoClosing,
                               R"(<a href=u>@11 <b>@14^0 "x"@14^1 <i>@23^1)"},
                      LoopCase{u"<title> T </title>", pmTagsOnly, kNoClosing, "<title>@8"},
                      LoopCase{u"<!DOCTYPE html>", pmTagsOnly, kNoClosing, "<!DOCTYPE html>@16"},
                      LoopCase{u"<table\tborder=0>", pmTagsOnly, kNoClosing, "<tableborder=0>@17"},
                      LoopCase{u"<table\r\n  border=0>", pmTagsOnly, kNoClosing,
                               "<table  border=0>@20"}),
    LoopCaseName);

// A closing tag pops the open element only when its name matches the innermost one. It takes that
// element's owner. In the first row, </div> does not match <p>, so <p> stays open and </p> closes
// it later; both closing tags are owned by <div>.
INSTANTIATE_TEST_SUITE_P(
    Nesting, ParseLoop,
    ::testing::Values(
        // Only the innermost open element can be closed.
        LoopCase{u"<div><p>x</div></p>", pmAll, kClosing,
                 R"(<div>@6 <p>@9^0 "x"@9^1 </div>@10^0 </p>@16^0)"},
        LoopCase{u"<DIV>x</div>", pmAll, kClosing, R"(<DIV>@6 "x"@6^0 </div>@7)"},
        LoopCase{u"<td>a</td ><b>", pmAll, kNoClosing, R"(<td>@5 "a"@5^0 <b>@15^0)"}),
    LoopCaseName);

// Checks names and attribute values that the Signature picture does not show.
TEST(ParseLoopDetails, ElementNamesAndAttributeText) {
  TclHtmlParser parser;
  parser.Parse(u"<!DOCTYPE html lang=en><table\tborder=0>");
  TclHtmlTag* doctype = parser.Tags().Items(0);
  EXPECT_EQ(doctype->Name(), u"!DOCTYPE");
  EXPECT_EQ(doctype->AttributeCount(), 0);
  TclHtmlTag* table = parser.Tags().Items(1);
  EXPECT_EQ(table->Name(), u"table");
  EXPECT_EQ(table->AttributeValue(u"border"), u"0");
  EXPECT_EQ(table->Owner(), nullptr);  // a doctype is never opened

  // pmAll is needed here because the default keeps no text. With text kept, index 0 is the piece
  // "a  b " and index 1 is the tag " c d".
  parser.SetParseMethod(pmAll);
  parser.Parse(u"a > b < c <d>");
  TclHtmlTag* unnamed = parser.Tags().Items(1);
  // The tag text starts with a blank, so its name is empty and "c" and "d" become attributes
  // without values, each at position 0.
  EXPECT_EQ(unnamed->Name(), u"");
  EXPECT_EQ(testing::Attributes(unnamed), "c@0 d@0");
}

// Each line gets CRLF appended, the last one too. So "<p>", "x", "<i>" make 13 characters, and
// <i>'s ">" at 11 places it at 12.
TEST(ParseLoopDetails, LinesAreJoinedWithCrLf) {
  TclHtmlParser parser;
  parser.SetParseMethod(pmAll);
  parser.Parse(std::vector<std::u16string>{u"<p>", u"x", u"<i>"});
  EXPECT_EQ(parser.HTML(), u"<p>\r\nx\r\n<i>\r\n");
  EXPECT_EQ(Signature(parser), "<p>@4 \"\r\nx\r\n\"@4^0 <i>@12^0");
}

// Parsing empty text must drop the previous parse's tags, title and HTML rather than leave them in
// place.
TEST(ParseLoopDetails, EmptyTextGivesNothing) {
  TclHtmlParser parser;
  parser.SetParseMethod(pmAll);
  parser.Parse(u"<title>x</title>");
  parser.Parse(u"");
  EXPECT_EQ(parser.Tags().Count(), 0);
  EXPECT_EQ(parser.Title(), u"");
  EXPECT_EQ(parser.HTML(), u"");
}

// Clear empties the results, but HTML still returns the last parsed text.
TEST(ParseLoopDetails, ClearKeepsTheHtml) {
  TclHtmlParser parser;
  parser.SetParseMethod(pmAll);
  parser.Parse(u"<title>x</title><table>");
  parser.Clear();
  EXPECT_EQ(parser.Tags().Count(), 0);
  EXPECT_EQ(parser.Tables().Count(), 0);
  EXPECT_EQ(parser.Title(), u"");
  EXPECT_EQ(parser.HTML(), u"<title>x</title><table>");
}

// By default, Tags owns its tags and Links only refers to tags held elsewhere.
TEST(ParseLoopDetails, SettingsStartAtTheirDefaults) {
  TclHtmlParser parser;
  EXPECT_EQ(parser.ParseMethod(), pmTagsOnly);
  EXPECT_FALSE(parser.IncludeClosingTags());
  EXPECT_TRUE(parser.Tags().OwnsObjects());
  EXPECT_FALSE(parser.Links().OwnsObjects());
  EXPECT_FALSE(parser.OnParseTag());
}

// Feeds "<!-->x--->-->" one character at a time. E comes at character 4, where "<!--" completes. L
// comes at 5, because the comment's own dashes also feed "-->". At "--->", the third "-" resets
// the end counter without being counted as a new first "-", so only the last "-->" reports L
// again.
TEST(ParseLoopDetails, LexemCheckerReportsTheCompletingCharacterOnly) {
  TclTagLexemChecker checker;
  checker.AddLexem(u"<!--", u"-->");
  std::u16string reported;
  for (char16_t c : std::u16string(u"<!-->x--->-->")) {
    switch (checker.CheckLexems(c)) {
      case clEnterTag:
        reported += u'E';
        break;
      case clLeaveTag:
        reported += u'L';
        break;
      case clNone:
        reported += u'.';
        break;
    }
  }
  EXPECT_EQ(reported, u"...EL.......L");
  // CheckedLexem gives the index of the pair last completed, 0 for the only pair here. Any
  // non-completing character sets it back to -1.
  EXPECT_EQ(checker.CheckedLexem(), 0);
  checker.CheckLexems(u'x');
  EXPECT_EQ(checker.CheckedLexem(), -1);
  EXPECT_EQ(CharKind(u'\t'), ckBlank);
  EXPECT_EQ(CharKind(u'\''), ckQuote);
  EXPECT_EQ(CharKind(u'='), ckEquals);
  // Only ASCII blanks count as blank; the ideographic space U+3000 is ckOther.
  EXPECT_EQ(CharKind(u'\u3000'), ckOther);
}

// A parser that also skips what lies between two more lexems.
class LexemParser : public TclHtmlParser {
 public:
  // The two lexems are stored until the parser asks for them through InitLexems.
  LexemParser(std::u16string start, std::u16string end)
      : start_(std::move(start)), end_(std::move(end)) {}

 protected:
  // Calls the base first so the comment lexems stay registered, then adds the extra pair.
  void InitLexems(TclTagLexemChecker& AChecker) override {
    TclHtmlParser::InitLexems(AChecker);
    AChecker.AddLexem(start_, end_);
  }

 private:
  std::u16string start_;
  std::u16string end_;
};

// "<?x?>" is skipped like a comment, giving a tag "?" at 4, one past the lexem's end at 3. The
// closing tag sits at 5 because "?>" is two characters long and ends at 6.
TEST(ParseLoopDetails, ExtraLexemsAreSkippedLikeComments) {
  LexemParser parser(u"<?", u"?>");
  parser.SetParseMethod(pmAll);
  parser.Parse(u"a<?x?>b<i>");
  EXPECT_EQ(Signature(parser), R"("a"@1 <?>@4 "b"@7 <i>@11)");
  parser.SetIncludeClosingTags(true);
  parser.Parse(u"a<?x?>b<i>");
  EXPECT_EQ(Signature(parser), R"("a"@1 <?>@4 </?>@5 "b"@7 <i>@11)");
}

TEST(ParseLoopDetails, LexemsOutsideAsciiWork) {
  // The start lexem needs no "<": the text before it stays collected and the
  // end lexem's character is text again.
  LexemParser parser(u"\u300a", u"\u300b");
  // The start lexem completes at character 2, giving a tag at 3. The end lexem "》" then becomes
  // text, so "a》c" is one piece. Its position comes from its length: "<" at 9 minus 3 gives 6.
  parser.SetParseMethod(pmAll);
  parser.Parse(u"a\u300ab<p>\u300bc<i>");
  EXPECT_EQ(Signature(parser), "<\u300a>@3 \"a\u300bc\"@6 <i>@12");
}

TEST(ParseLoopDetails, LexemCheckerAnswersAlikeWithAndWithoutItsTable) {
  // So many different characters that the checker keeps to its counters.
  std::u16string wide;
  // 300 distinct characters, so the counters-only checker sees far more distinct characters than
  // the table case.
  for (char16_t c = 0x4E00; c < 0x4E00 + 300; ++c) {
    wide += c;
  }
  TclTagLexemChecker table;
  TclTagLexemChecker counters;
  for (TclTagLexemChecker* checker : {&table, &counters}) {
    checker->AddLexem(u"<!--", u"-->");
    checker->AddLexem(u"ab", u"ba");
  }
  // The wide pair is added only to counters. The table checker gets a two-character CJK pair
  // instead, so the first two pairs are the shared ones being compared.
  counters.AddLexem(wide, wide);
  table.AddLexem(u"一", u"丁");
  std::u16string input = u"<!-->ab-ba--><!--->aab<<!--bba-->x一丁";
  // Appends eight 5-character slices taken from the first seven offsets, so lexem fragments recur
  // at shifted points.
  for (int k = 0; k < 8; ++k) {
    input += input.substr(static_cast<std::size_t>(k) % 7, 5);
  }
  for (char16_t c : input) {
    // Both checkers see every character, including the skipped ones, so their states keep
    // advancing in step.
    TclCheckLexemResult expected = counters.CheckLexems(c);
    TclCheckLexemResult actual = table.CheckLexems(c);
    if (c == u'\u4E00' || c == u'\u4E01') {
      continue;  // only the table's third pair knows these
    }
    ASSERT_EQ(actual, expected) << Utf8(input);
    ASSERT_EQ(table.CheckedLexem(), counters.CheckedLexem());
  }
}

}  // namespace
}  // namespace kelvane
