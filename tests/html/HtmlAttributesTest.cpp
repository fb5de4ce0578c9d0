// The attribute splitter, given the tag text between "<" and ">"; positions
// are those in the HTML "<" + tag text + ">".
#include <gtest/gtest.h>

#include "HtmlTestSupport.h"
#include "html/HtmlParser.h"

namespace kelvane {
namespace {

using testing::Attributes;
using testing::Utf8;

// One splitter case. tagText is what lies between "<" and ">", and attributes is the expected
// testing::Attributes text. That text has name="value"@position for a non-empty value and name@0
// for an empty value.
struct AttributeCase {
  const char16_t* tagText;
  const char* attributes;  // see testing::Attributes

  // Lets gtest print a failing case as the tag it came from, angle brackets included.
  friend void PrintTo(const AttributeCase& c, std::ostream* os) {
    *os << '<' << testing::Printable(c.tagText) << '>';
  }
};

// Names each instance from its index and tag text, so a failing case can be recognised in the
// output.
std::string AttributeCaseName(const ::testing::TestParamInfo<AttributeCase>& info) {
  return testing::CaseName(info.index, info.param.tagText);
}

class AttributeSplitter : public ::testing::TestWithParam<AttributeCase> {};

// Positions are counted from 1 over "<" + tagText + ">" and point at the first character of the
// value. In "<x type=text name="q"", the q is the 20th character, hence @20. In "<x a= b>", the b
// is the 7th character, hence @7.
TEST_P(AttributeSplitter, Splits) {
  const AttributeCase& c = GetParam();
  TclHtmlParser parser;
  parser.Parse(u"<" + std::u16string(c.tagText) + u">");
  // Guards First() against an empty tag list before the attributes are read.
  ASSERT_GE(parser.Tags().Count(), 1);
  EXPECT_EQ(Attributes(parser.Tags().First()), c.attributes) << Utf8(c.tagText);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttributeSplitter,
    ::testing::Values(
        AttributeCase{uR"(x type=text name="q" value='a b' checked disabled)",
                      R"(type="text"@9 name="q"@20 value="a b"@30 checked@0 disabled@0)"},
        AttributeCase{u"x a= b", R"(a="b"@7)"}, AttributeCase{u"x a =b", R"(a="b"@7)"},
        AttributeCase{u"x a=", ""}, AttributeCase{u"x =x", "x@0"},
        AttributeCase{u"x a b=c", R"(a@0 b="c"@8)"}, AttributeCase{uR"(x a"b")", ""},
        AttributeCase{uR"(x a="")", "a@0"}, AttributeCase{uR"(x a="" b)", "a@0 b@0"},
        AttributeCase{uR"(x a='' b='c')", R"(a@0 b="c"@12)"}, AttributeCase{uR"(x a="x""y")", ""},
        AttributeCase{uR"(x a="x"b="y")", R"(a="x"@7 b="y"@12)"},
        AttributeCase{u"x a=b=c", R"(a="b=c"@6)"},
        AttributeCase{uR"(x a=x"y z" b)", R"(a="xy z"@6 b@0)"},
        AttributeCase{uR"(x a="'q'")", R"(a="'q'"@7)"},
        AttributeCase{uR"(x a="x"=y)", R"(a="x="@7 y@0)"},
        AttributeCase{uR"(x a=" = ")", R"(a=" = "@7)"},
        AttributeCase{u"x a=1 a=2", R"(a="1"@6 a="2"@10)"}, AttributeCase{u"x A=B", R"(A="B"@6)"},
        AttributeCase{u"x\ta=1", R"(a="1"@6)"},
        AttributeCase{u"x a=\"1\r\n\t2\"", "a=\"1\r\n\t2\"@7"},
        AttributeCase{u"x a=\"unterminated", R"(a="unterminated"@7)"},
        // The "<" dropped inside the tag moves the later positions by one.
        AttributeCase{u"x a=1 < y=2", R"(a="1"@6 y="2"@11)"},
        AttributeCase{u"!doctype html lang=en", ""}, AttributeCase{u"x a=&amp;", R"(a="&amp;"@6)"}),
    AttributeCaseName);

// A ">" ends the tag even inside quotes, so the value is cut to "x". What follows the ">", namely
// y and the stray quote, becomes the source of the next tag.
TEST(AttributeSplitterDetails, QuotedGreaterThanEndsTheTag) {
  TclHtmlParser parser;
  parser.SetParseMethod(pmAll);
  parser.Parse(u"<x a=\"x>y\"<i>");
  EXPECT_EQ(Attributes(parser.Tags().Items(0)), R"(a="x"@7)");
  EXPECT_EQ(parser.Tags().Items(1)->TagSource(), u"y\"");
}

// The line break inside the quoted value is removed from TagSource but kept in the attribute
// value. The value position, 7, still counts from the start of the attribute text.
TEST(AttributeSplitterDetails, SourceDropsLineBreaksThatValuesKeep) {
  TclHtmlParser parser;
  parser.Parse(u"<x a=\"1\r\n2\">");
  TclHtmlTag* tag = parser.Tags().First();
  EXPECT_EQ(tag->TagSource(), u"x a=\"12\"");
  EXPECT_EQ(tag->AttributeValue(u"a"), u"1\r\n2");
  EXPECT_EQ(tag->Attributes(0)->InnerTextPos(), 7);
}

}  // namespace
}  // namespace kelvane
