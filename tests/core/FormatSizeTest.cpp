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
      // The edges of the signed 64-bit range, and past them: a digit that
      // does not fit ends the number like any other character that does not.
      {u"9223372036854775807", u"8589934592.00 GB "},
      {u"-9223372036854775808", u"-9223372036854775808 Byte(s) "},
      {u"9223372036854775808", u"858993459.20 GB "},
      {u"-9223372036854775809", u"-922337203685477580 Byte(s) "},
      {u"99999999999999999999", u"931322574.62 GB "},
      {u"00000000000000000000001536", u"1.50 KB "},
      {u"$FFFFFFFFFFFFFFFF", u"-1 Byte(s) "},
      {u"$10000000000000000", u"1073741824.00 GB "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatSize(c.text), c.shown);
  }
}

}  // namespace
}  // namespace kelvane
