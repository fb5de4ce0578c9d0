// The document model: attributes, look-ups, the integer rule, Text and
// LinkText, the lists and the stack.
#include <gtest/gtest.h>

#include <climits>

#include "HtmlTestSupport.h"
#include "html/HtmlParser.h"

namespace kelvane {
namespace {

using testing::Utf8;

// Only ASCII letters are folded. Strings of different length never match.
TEST(HtmlText, SameTextFoldsAsciiLettersOnly) {
  EXPECT_TRUE(SameText(u"", u""));
  EXPECT_FALSE(SameText(u"", u"a"));
  EXPECT_TRUE(SameText(u"TaBle", u"tAbLE"));
  EXPECT_FALSE(SameText(u"\u00C9", u"\u00E9"));  // É and é stay different
  // '@' and '`' differ by the same 0x20 step as upper- and lower-case letters, but they are not
  // letters, so they stay different.
  EXPECT_FALSE(SameText(u"@", u"`"));            // neighbours of the letters are not folded
  EXPECT_FALSE(SameText(u"ab", u"abc"));
}

// Removes characters up to and including the space from both ends only, so inner blanks and line
// breaks remain.
TEST(HtmlText, TrimDropsEveryControlCharacterAndSpace) {
  EXPECT_EQ(TrimText(u"\x01 \t x y\r\n\x1F "), u"x y");
  EXPECT_EQ(TrimText(u" \n "), u"");
  EXPECT_EQ(TrimText(u"\u3000x\u3000"), u"\u3000x\u3000");  // an ideographic space is no blank
}

// Leading spaces are allowed, but tabs and trailing text are not. An optional sign may come next,
// then decimal or hex with a $, 0x or x prefix. Decimal must fit in 32-bit signed range. Hex may
// use all 32 bits and is read as signed, then negated by a leading minus. For example, $FFFFFFFF
// is -1, so -$FFFFFFFF is 1.
TEST(HtmlText, IntegerRule) {
  struct Case {
    std::u16string text;
    std::int32_t value;
  } cases[] = {
      {u"100", 100},
      {u"   100", 100},
      {u"+7", 7},
      {u"-7", -7},
      {u"00012", 12},
      {u"2147483647", INT_MAX},
      {u"-2147483648", INT_MIN},
      {u"0x1F", 31},
      {u"0X1f", 31},
      {u"x10", 16},
      {u"X10", 16},
      {u"$FFFFFFFF", -1},
      {u"-$10", -16},
      {u"-0x1", -1},
      {u"$80000000", INT_MIN},
      {u"-$80000000", INT_MIN},  // the negation wraps
      {u"-$FFFFFFFF", 1},
      // Failures give 0.
      {u"", 0},
      {u"   ", 0},
      {u"100%", 0},
      {u"100px", 0},
      {u"100 ", 0},
      {u"\t100", 0},
      {u"- 5", 0},
      {u"+", 0},
      {u"0x", 0},
      {u"$", 0},
      {u"1e3", 0},
      {u"0x1G", 0},
      {u"2147483648", 0},
      {u"-2147483649", 0},
      {u"$100000000", 0},
      {u"99999999999999999999", 0},
      {u"\uFF11", 0},  // a full-width digit is no digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadIntegerValue(c.text), c.value) << Utf8(c.text);
  }
}

// A tag with no attributes answers null or empty for look-ups and 0 for sizes. Indexing its
// attributes throws EListIndexError.
TEST(HtmlTag, WithoutAttributesEveryLookUpIsEmpty) {
  TclHtmlParser parser;
  parser.Parse(u"<img>");
  auto* image = parser.Images().First();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->AttributeCount(), 0);
  EXPECT_EQ(image->AttributeByName(u"src"), nullptr);
  EXPECT_EQ(image->AttributeValue(u"src"), u"");
  EXPECT_EQ(image->Src(), u"");
  EXPECT_EQ(image->Width(), 0);
  EXPECT_EQ(image->Height(), 0);
  EXPECT_THROW(image->Attributes(0), EListIndexError);
}

// Look-ups ignore case and return the first match, so "a" wins over "b". AttributeValue cannot
// tell an empty value from a missing one, while AttributeByName can. The tag has three attributes,
// so index 3 is out of range.
TEST(HtmlTag, LookUpFindsTheFirstAttributeOfAName) {
  TclHtmlParser parser;
  parser.Parse(uR"(<p class="a" CLASS="b" empty="">)");
  TclHtmlTag* tag = parser.Tags().First();
  EXPECT_EQ(tag->AttributeValue(u"class"), u"a");
  EXPECT_EQ(tag->AttributeByName(u"Class"), tag->Attributes(0));
  EXPECT_EQ(tag->AttributeByName(u"empty")->Value(), u"");
  EXPECT_EQ(tag->AttributeValue(u"empty"), tag->AttributeValue(u"missing"));
  EXPECT_EQ(tag->Attributes(1)->Owner(), tag);
  try {
    tag->Attributes(3);
    FAIL() << "no index error";
  } catch (const EListIndexError& error) {
    EXPECT_EQ(error.Index(), 3);
  }
}

TEST(HtmlTag, IntegerPropertiesReadAttributes) {
  TclHtmlParser parser;
  // width="100%" fails the integer rule and reads 0. " 80" passes because leading spaces are
  // allowed, and 0x1F reads as 31.
  parser.Parse(uR"(<img width="100%" height=" 80"><img width="0x1F" height=-3>)");
  ASSERT_EQ(parser.Images().Count(), 2);
  EXPECT_EQ(parser.Images().Items(0)->Width(), 0);
  EXPECT_EQ(parser.Images().Items(0)->Height(), 80);
  EXPECT_EQ(parser.Images().Items(1)->Width(), 31);
  EXPECT_EQ(parser.Images().Items(1)->Height(), -3);
}

// When the link's content is its text, Text() returns "name". When a <b> comes in between, the
// link owns no text, and Text() falls back to its own source "a href=x".
TEST(HtmlTag, TextIsTheTextThatTheElementOwns) {
  TclHtmlParser parser;
  parser.Parse(uR"(<td><a href="x">name</a></td>)");
  EXPECT_EQ(parser.Links().First()->Text(), u"name");

  parser.Parse(u"<a href=x><b>name</b></a>");
  EXPECT_EQ(parser.Links().First()->Text(), u"a href=x");

  // A tag that is never opened does not own the text after it.
  parser.SetParseMethod(pmAll);
  parser.Parse(u"<br>text<i>");
  TclHtmlTag* br = parser.Tags().First();
  EXPECT_EQ(br->NextTag()->Owner(), nullptr);
  EXPECT_EQ(br->Text(), u"br");
  EXPECT_EQ(br->NextTag()->Text(), u"text");
  EXPECT_EQ(parser.Tags().Last()->NextTag(), nullptr);
}

// Each link's text pieces are joined and then trimmed. "x", " y " and "z" give "x y z". A link
// with no text gives an empty string.
TEST(HtmlLink, LinkTextJoinsAndTrimsItsTextPieces) {
  TclHtmlParser parser;
  parser.Parse(u"<a href=u>  word\n</a><a href=v></a><a href=w>x<b> y </b>z</a>");
  ASSERT_EQ(parser.Links().Count(), 3);
  EXPECT_EQ(parser.Links().Items(0)->LinkText(), u"word");
  EXPECT_EQ(parser.Links().Items(1)->LinkText(), u"");
  EXPECT_EQ(parser.Links().Items(2)->LinkText(), u"x y z");
}

// TagByName searches from the given start tag, that tag included, and compares names without
// regard to case. A start after the last match gives null.
TEST(HtmlTagList, SearchesStartAtTheirStartTagInclusive) {
  TclHtmlParser parser;
  parser.Parse(u"<p id=1><P id=2><form name=Q><form name=q>");
  const TclHtmlTagList& tags = parser.Tags();
  TclHtmlTag* first = tags.TagByName(u"p");
  ASSERT_EQ(first, tags.Items(0));
  EXPECT_EQ(tags.TagByName(u"p", first), first);
  EXPECT_EQ(tags.TagByName(u"p", first->NextTag()), tags.Items(1));
  EXPECT_EQ(tags.TagByName(u"p", tags.Items(2)), nullptr);
  EXPECT_EQ(tags.TagByName(u"table"), nullptr);

  // A start tag that is not in the list searches the whole list.
  TclHtmlTagList paragraphs;
  paragraphs.Add(tags.Items(0));
  paragraphs.Add(tags.Items(1));
  EXPECT_EQ(paragraphs.TagByName(u"p", tags.Items(3)), tags.Items(0));
  EXPECT_EQ(paragraphs.TagByName(u"p", tags.Items(1)), tags.Items(1));

  TclHtmlTag* form = parser.Forms().First();
  EXPECT_EQ(parser.Forms().FormByName(u"q"), form);
  EXPECT_EQ(parser.Forms().FormByName(u"q", parser.Forms().Last()), parser.Forms().Last());
  EXPECT_EQ(tags.TagByAttributeName(u"P", u"ID", u"2"), tags.Items(1));
  EXPECT_EQ(parser.Forms().FormByName(u"x"), nullptr);
}

// FormByName compares only the first name attribute, so "b" is never seen. The comparison ignores
// case, so "A" finds "a".
TEST(HtmlTagList, OnlyTheFirstAttributeOfANameIsCompared) {
  TclHtmlParser parser;
  parser.Parse(u"<form name=a name=b>");
  EXPECT_EQ(parser.Forms().FormByName(u"b"), nullptr);
  EXPECT_NE(parser.Forms().FormByName(u"A"), nullptr);
}

// An empty list answers null or -1 and owns nothing. Items(-1) throws EListIndexError carrying the
// bad index. Popping an empty stack gives null and leaves it empty.
TEST(HtmlTagList, EmptyListsAndStacksAnswerNull) {
  TclHtmlTagList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Last(), nullptr);
  EXPECT_EQ(list.IndexOf(nullptr), -1);
  EXPECT_EQ(list.TagByName(u""), nullptr);
  EXPECT_FALSE(list.OwnsObjects());
  try {
    list.Items(-1);
    FAIL() << "no index error";
  } catch (const EListIndexError& error) {
    EXPECT_EQ(error.Index(), -1);
  }

  TclHtmlTagStack stack;
  EXPECT_TRUE(stack.IsEmpty());
  EXPECT_EQ(stack.Top(), nullptr);
  EXPECT_EQ(stack.Pop(), nullptr);
  EXPECT_TRUE(stack.IsEmpty());
}

TEST(HtmlTagList, StackPopsInReverseOrder) {
  TclHtmlParser parser;
  parser.Parse(u"<a><b>");
  TclHtmlTagStack stack;
  // Push returns the tag it was given.
  EXPECT_EQ(stack.Push(parser.Tags().Items(0)), parser.Tags().Items(0));
  stack.Push(parser.Tags().Items(1));
  EXPECT_EQ(stack.Top(), parser.Tags().Items(1));
  EXPECT_EQ(stack.Pop(), parser.Tags().Items(1));
  EXPECT_EQ(stack.Pop(), parser.Tags().Items(0));
  EXPECT_EQ(stack.Pop(), nullptr);
}

// Add accepts any tag, but reading an entry that is not a table throws EInvalidCast. Last() reads
// that same wrong entry, so it throws as well.
TEST(HtmlTagList, TypedListsRefuseEntriesOfAnotherClass) {
  TclHtmlParser parser;
  parser.Parse(u"<p><table>");
  TclHtmlTableList list;
  list.Add(parser.Tags().Items(1));
  list.Add(parser.Tags().Items(0));
  EXPECT_EQ(list.Items(0), parser.Tables().First());
  EXPECT_THROW(list.Items(1), EInvalidCast);
  EXPECT_THROW(list.Last(), EInvalidCast);
}

TEST(HtmlTagList, AssignListReplacesTheTextList) {
  TclHtmlParser parser;
  parser.SetParseMethod(pmAll);
  parser.Parse(u"<br><p class=x>two\nlines<i>");
  std::vector<std::u16string> lines = {u"old", u"older"};
  TclHtmlTagList list;
  list.Add(parser.Tags().Items(0));
  list.Add(parser.Tags().Items(1));
  // AssignList clears the given vector and fills it with each listed tag's source, in list order.
  // Under pmAll the parser's own list also holds the text "two\nlines".
  list.AssignList(lines);
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"br", u"p class=x"}));

  parser.Tags().AssignList(lines);
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"br", u"p class=x", u"two\nlines", u"i"}));
}

}  // namespace
}  // namespace kelvane
