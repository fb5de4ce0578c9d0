#include "core/FormatSize.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(FormatSize, FollowsTheIntegerConversionAndUnitSteps) {
  struct Case {
    std::u16string text;
    std::u16string shown;
  } cases[] = {
      {u"1073741824", u"1.00 GB "},
      {u"1536", u"1.50 KB "},
      {u"1023", u"1023 Byte(s) "},
      {u"-5", u"-5 Byte(s) "},
      {u"", u"0 Byte(s) "},
      {u"1048576", u"1.00 MB "},
      {u"  2048", u"2.00 KB "},
      {u"$400", u"1.00 KB "},
      {u"0x400", u"1.00 KB "},
      {u"X400", u"1.00 KB "},
      {u"1536abc", u"1.50 KB "},
      {u"abc", u"0 Byte(s) "},
      {u"-1073741824", u"-1073741824 Byte(s) "},
      {u"+1024", u"1.00 KB "},
      {u"5368709120", u"5.00 GB "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatSize(c.text), c.shown);
  }
}

}  // namespace
}  // namespace kelvane
