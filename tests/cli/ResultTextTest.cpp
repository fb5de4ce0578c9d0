// The command line's output fields, without a child process.
#include "cli/ResultText.h"

#include <gtest/gtest.h>

#include "support/CodePage.h"

namespace kelvane::cli {
namespace {

// Plain output never passes a character to the terminal that could move
// the cursor, start an escape sequence or reorder the line.
TEST(PlainFieldTest, BlanksEveryTerminalControl) {
  struct Case {
    char16_t first;
    char16_t last;
    bool blanked;
  };
  const Case cases[] = {
      {u'\x00', u'\x1f', true},      {u' ', u'~', false},           {u'\x7f', u'\x7f', true},
      {u'\x80', u'\x9f', true},      {u'\xa0', u'\xff', false},     {u'\u2029', u'\u2029', false},
      {u'\u202a', u'\u202e', true},  {u'\u202f', u'\u2065', false}, {u'\u2066', u'\u2069', true},
      {u'\u206a', u'\u206a', false}, {u'\u4e2d', u'\u4e2d', false},
  };
  for (const Case& c : cases) {
    for (char32_t unit = c.first; unit <= c.last; ++unit) {
      const std::u16string text{u'a', static_cast<char16_t>(unit), u'b'};
      const std::string expected = c.blanked ? "a b" : ToUtf8(text);
      EXPECT_EQ(PlainField(text), expected) << "U+" << std::hex << static_cast<int>(unit);
    }
  }
}

// JSON output escapes them instead, and keeps every other character.
TEST(PlainFieldTest, JsonEscapesTheControlsATerminalActsOn) {
  wire::CatalogueItem item{u"a\x9b\x85\u202e\u2069\x1b\x7f\u00e9\u2028\u4e2d", u"e", u"1"};
  EXPECT_EQ(CatalogueJson(item), std::string(R"({"name":"a\u009b\u0085\u202e\u2069\u001b\u007f)") +
                                     "\u00e9\u2028\u4e2d" + R"(","ed2k":"e","size":"1"})");
}

}  // namespace
}  // namespace kelvane::cli
