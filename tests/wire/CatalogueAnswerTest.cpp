/*
 * Tests pin how ReadCatalogueAnswer turns a UTF-16 answer into a list of optional items, how
 * ForEachCatalogueItem hands those items over, and how WriteCatalogueAnswer writes UTF-8 text that
 * the reader accepts. Reading is lenient about elements: an element that is not an object becomes
 * an empty optional but keeps its place, the DIT_ members are kept as text, and anything after the
 * closing bracket is ignored. Any malformed value, or nesting deeper than kMaxAnswerDepth, makes
 * the whole answer unreadable. Lone surrogates read as U+FFFD, and the writer must match
 * nlohmann's replace-mode dump byte for byte.
 */
#include "wire/CatalogueAnswer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/CodePage.h"

namespace kelvane::wire {
namespace {

// The null and 7 elements are not objects, so they give empty optionals but still count toward the
// four items. The number 2048 in DIT_SIZE comes back as the text "2048", and a missing DIT_NAME
// reads as empty text.
TEST(CatalogueAnswer, ReadsArraysLenientlyAndMembersAsText) {
  auto items = ReadCatalogueAnswer(
      uR"([{"DIT_NAME":"电驴","DIT_ED2K":"ed2k://|file|a|1|h|/","DIT_SIZE":"1536"},)"
      uR"( null, 7, {"DIT_SIZE":2048}] trailing text)");
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 4u);
  ASSERT_TRUE((*items)[0].has_value());
  EXPECT_EQ((*items)[0]->Name, u"电驴");
  EXPECT_EQ((*items)[0]->Ed2k, u"ed2k://|file|a|1|h|/");
  EXPECT_EQ((*items)[0]->Size, u"1536");
  EXPECT_FALSE((*items)[1].has_value());
  EXPECT_FALSE((*items)[2].has_value());
  ASSERT_TRUE((*items)[3].has_value());
  EXPECT_EQ((*items)[3]->Name, u"");
  EXPECT_EQ((*items)[3]->Size, u"2048");
}

TEST(CatalogueAnswer, GivesNothingForTextThatIsNotAnArray) {
  // Each text fails for a different reason: no text at all, not JSON, an object at the top level,
  // an unclosed array, and a JSON string whose content only looks like an array.
  for (std::u16string text : {u"", u"not json", u"{\"DIT_NAME\":\"x\"}", u"[1, 2", u"\"[]\""}) {
    EXPECT_FALSE(ReadCatalogueAnswer(text).has_value()) << std::string(text.begin(), text.end());
  }
  // An empty array is readable and gives no items, which keeps it apart from the unreadable case.
  auto empty = ReadCatalogueAnswer(u"[]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// Members that are not strings come back as compact JSON text with object keys in sorted order
// ("a" before "b"). An array element is no item even when it holds an object, and of two equal
// member names the last one wins.
TEST(CatalogueAnswer, WritesOtherMemberValuesAsJsonText) {
  const auto items = ReadCatalogueAnswer(
      uR"([{"DIT_NAME":{"b":1,"a":[true,null,"x"]},"DIT_ED2K":false,"DIT_SIZE":1.5,"X":[[]]},)"
      uR"( [{"DIT_NAME":"in an array"}], {"DIT_NAME":"a","DIT_NAME":"b"}])");
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0]->Name, uR"({"a":[true,null,"x"],"b":1})");
  EXPECT_EQ((*items)[0]->Ed2k, u"false");
  EXPECT_EQ((*items)[0]->Size, u"1.5");
  EXPECT_FALSE((*items)[1].has_value());
  EXPECT_EQ((*items)[2]->Name, u"b");
}

// Nesting is bounded: reading is never recursive on the answer's depth, and
// an answer nested deeper than the bound is unreadable like any other.
TEST(CatalogueAnswer, ADeeplyNestedAnswerIsUnreadable) {
  // The outer array and object add two levels to the `levels` arrays in DIT_NAME. So
  // nested(kMaxAnswerDepth - 2) is exactly at the bound and readable, while nested(kMaxAnswerDepth
  // - 1) is one level over.
  auto nested = [](int levels) {
    return u"[{\"DIT_NAME\":" + std::u16string(levels, u'[') + std::u16string(levels, u']') +
           u",\"DIT_ED2K\":\"e\"}]";
  };
  // 80000 levels are far past the bound and must be refused like any other bad answer.
  EXPECT_FALSE(ReadCatalogueAnswer(nested(80000)).has_value());
  EXPECT_FALSE(ReadCatalogueAnswer(nested(kMaxAnswerDepth - 1)).has_value());
  const auto deepest = ReadCatalogueAnswer(nested(kMaxAnswerDepth - 2));
  ASSERT_TRUE(deepest.has_value());
  EXPECT_EQ((*deepest)[0]->Name,
            std::u16string(kMaxAnswerDepth - 2, u'[') + std::u16string(kMaxAnswerDepth - 2, u']'));
  EXPECT_EQ((*deepest)[0]->Ed2k, u"e");
  // Depth in an element that carries no resource counts the same.
  EXPECT_FALSE(ReadCatalogueAnswer(u"[" + std::u16string(80000, u'[')).has_value());
  // A top-level object is refused anyway; here it is 80000 unclosed braces, which must still be
  // refused rather than read level by level.
  EXPECT_FALSE(ReadCatalogueAnswer(std::u16string(80000, u'{')).has_value());
}

TEST(CatalogueAnswer, ALoneSurrogateReadsAsReplacementCharacter) {
  struct Case {
    std::u16string json;
    std::u16string name;
  };
  const Case cases[] = {
      {uR"([{"DIT_NAME":"a\ud800b"}])", u"a\uFFFDb"},
      {uR"([{"DIT_NAME":"a\uDC00"}])", u"a\uFFFD"},
      {uR"([{"DIT_NAME":"\ud800\ud800\udc00"}])", u"\uFFFD\U00010000"},
      {uR"([{"DIT_NAME":"\ud83d\ude00 ok"}])", u"\U0001F600 ok"},
      {uR"([{"DIT_NAME":"\\ud800"}])", u"\\ud800"},  // an escaped backslash, no escape
      {uR"([{"DIT_NAME":"\"\ud800"}])", u"\"\uFFFD"},
      {uR"([{"DIT_NAME":{"k\udfff":"\ud800"}}])", u"{\"k\uFFFD\":\"\uFFFD\"}"},
      {uR"([{"DIT_NAME":[{"a":"\u0001\ud83d\ude00\"\ud800"}]}])",
       uR"([{"a":"\u0001)" u"\U0001F600" uR"(\")" u"\uFFFD\"}]"},
      {u"[{\"DIT_NAME\":\"x\xD800y\"}]", u"x\uFFFDy"},  // a lone surrogate in the text itself
  };
  for (const Case& c : cases) {
    const auto items = ReadCatalogueAnswer(c.json);
    ASSERT_TRUE(items.has_value()) << ToUtf8(c.json);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0]->Name, c.name) << ToUtf8(c.json);
  }
  // The other results of the answer stay.
  const auto items = ReadCatalogueAnswer(uR"([{"DIT_NAME":"\ud800"},{"DIT_NAME":"ok"}])");
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ((*items)[1]->Name, u"ok");
}

// The number cases show how numbers are written back. Integer -0 prints as 0, float -0.0 keeps its
// sign, and exponent forms print as floats with ".0" when whole. 1e-999 underflows to 0.0, and the
// 64-bit unsigned maximum and signed minimum stay exact. A larger integer falls back to a double
// with 17 significant digits. The cases also show that one BOM and JSON whitespace may come before
// the array, that escaped member names still match, and that a null member reads as empty text.
TEST(CatalogueAnswer, ReadsEveryEscapeAndNumberForm) {
  struct Case {
    std::u16string json;
    std::u16string name;
  };
  const Case cases[] = {
      {uR"([{"DIT_NAME":"\"\\\/\b\f\n\r\t"}])", u"\"\\/\b\f\n\r\t"},
      {uR"([{"DIT_NAME":"\u0041\u00e9\u4E2D\uffff"}])", u"A\u00e9\u4e2d\uffff"},
      {uR"([{"DIT_NAME":"a\u0000b"}])", std::u16string(u"a\0b", 3)},
      {uR"([{"DIT_NAME":""}])", u""},
      {uR"([{"DIT\u005fNAME":"escaped name"}])", u"escaped name"},
      {u"\uFEFF\t\r\n [ {\"DIT_NAME\" : \"spaced\" } ]", u"spaced"},
      {uR"([{"DIT_NAME":"\ud83d\ude00"}])", u"\U0001F600"},
      {u"[{\"DIT_NAME\":\"\U0001F600\xDC00\"}]", u"\U0001F600\uFFFD"},
      {uR"([{"DIT_NAME":"x","DIT_NAME":null}])", u""},
      {uR"([{"DIT_NAME":true}])", u"true"},
      {uR"([{"DIT_NAME":-0}])", u"0"},
      {uR"([{"DIT_NAME":-0.0}])", u"-0.0"},
      {uR"([{"DIT_NAME":1e5}])", u"100000.0"},
      {uR"([{"DIT_NAME":-1.5E-2}])", u"-0.015"},
      {uR"([{"DIT_NAME":1.0}])", u"1.0"},
      {uR"([{"DIT_NAME":1e-999}])", u"0.0"},
      {uR"([{"DIT_NAME":18446744073709551615}])", u"18446744073709551615"},
      {uR"([{"DIT_NAME":-9223372036854775808}])", u"-9223372036854775808"},
      {uR"([{"DIT_NAME":123456789012345678901234}])", u"1.2345678901234569e+23"},
      {uR"([{"DIT_NAME":[ 1 , {"b" : "\u00e9", "a":-0} ]}])", u"[1,{\"a\":0,\"b\":\"\u00e9\"}]"},
      {uR"([{"DIT_NAME":{}}])", u"{}"},
  };
  for (const Case& c : cases) {
    const auto items = ReadCatalogueAnswer(c.json);
    ASSERT_TRUE(items.has_value()) << ToUtf8(c.json);
    ASSERT_EQ(items->size(), 1u) << ToUtf8(c.json);
    EXPECT_EQ((*items)[0]->Name, c.name) << ToUtf8(c.json);
  }
}

// A syntax error anywhere inside the array, even in an element that would give no item, makes the
// whole answer unreadable. Numbers follow strict JSON: no leading zero, no bare dot, no plus sign,
// and a value too large for a double (1e999, 400 nines) is refused. Raw control characters, bad
// escapes and trailing commas are errors too. Only one BOM is skipped, and U+00A0 is not
// whitespace.
TEST(CatalogueAnswer, AMalformedValueAnywhereMakesTheAnswerUnreadable) {
  for (std::u16string text :
       std::vector<std::u16string>{u"[1.]",
                                   u"[.5]",
                                   u"[01]",
                                   u"[-]",
                                   u"[-a]",
                                   u"[1e]",
                                   u"[1e+]",
                                   u"[+1]",
                                   u"[1e999]",
                                   u"[-1e999]",
                                   u"[" + std::u16string(400, u'9') + u"]",
                                   u"[tru]",
                                   u"[nul]",
                                   u"[True]",
                                   u"[\"a\\x\"]",
                                   u"[\"a\\u12g4\"]",
                                   u"[\"a\\u12\"]",
                                   u"[\"a\\",
                                   u"[\"raw\ttab\"]",
                                   u"[\"a\x01\"]",
                                   u"[\"open]",
                                   u"[1,]",
                                   u"[,1]",
                                   u"[1 2]",
                                   u"[{\"a\"}]",
                                   u"[{\"a\":1,}]",
                                   u"[{1:2}]",
                                   u"[{\"a\" 1}]",
                                   u"[{\"DIT_NAME\":\"x\" \"DIT_ED2K\":\"y\"}]",
                                   u"[{\"DIT_NAME\":}]",
                                   u"[{\"DIT_NAME\":[1,]}]",
                                   u"[{\"DIT_SIZE\":1e999}]",
                                   u"[{\"X\":{\"k\":-}}]",
                                   u"[",
                                   u"[{",
                                   u"[{\"DIT_NAME\":\"x\"",
                                   u"[\uFEFF]",
                                   u"\uFEFF\uFEFF[]",
                                   u"{}",
                                   u"\"x\"",
                                   u"1",
                                   u"true",
                                   u"null",
                                   u"  ",
                                   u"x[]",
                                   u"\u00a0[]"}) {
    EXPECT_FALSE(ReadCatalogueAnswer(text).has_value()) << ToUtf8(text);
  }
  // After the answer array, anything may follow.
  for (std::u16string text : {u"[] garbage", u"[1]]", u"[]{", u"[]\"", u"[]\xD800"}) {
    const auto items = ReadCatalogueAnswer(text);
    EXPECT_TRUE(items.has_value()) << ToUtf8(text);
  }
}

// Depth counts the same whether it sits directly in an element or in a member the reader does not
// keep. in_element(L) opens L + 1 arrays, so L = kMaxAnswerDepth - 1 is exactly at the bound.
TEST(CatalogueAnswer, DepthIsCountedInEveryKindOfElement) {
  auto in_element = [](int levels) {
    return u"[" + std::u16string(levels, u'[') + std::u16string(levels, u']') + u"]";
  };
  auto in_other_member = [](int levels) {
    std::u16string opening;
    for (int i = 0; i < levels; ++i)
      opening += u"{\"k\":";
    return u"[{\"X\":" + opening + u"1" + std::u16string(levels, u'}') + u"}]";
  };
  EXPECT_TRUE(ReadCatalogueAnswer(in_element(kMaxAnswerDepth - 1)).has_value());
  EXPECT_FALSE(ReadCatalogueAnswer(in_element(kMaxAnswerDepth)).has_value());
  // Here the outer array and object add two levels, so the bound sits one lower than for
  // in_element.
  EXPECT_TRUE(ReadCatalogueAnswer(in_other_member(kMaxAnswerDepth - 2)).has_value());
  EXPECT_FALSE(ReadCatalogueAnswer(in_other_member(kMaxAnswerDepth - 1)).has_value());
}

// `each` is called only after the whole answer has been read, so a failure anywhere leaves `seen`
// empty. The return value tells whether the answer was readable, and text after the array is
// ignored as in ReadCatalogueAnswer.
TEST(CatalogueAnswer, HandsOverItemsOnlyWhenTheWholeAnswerIsReadable) {
  std::vector<std::optional<CatalogueItem>> seen;
  auto each = [&seen](std::optional<CatalogueItem> item) { seen.push_back(std::move(item)); };
  EXPECT_TRUE(ForEachCatalogueItem(uR"([{"DIT_NAME":"a"}, null, {"DIT_SIZE":"3"}] rest)", each));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]->Name, u"a");
  EXPECT_FALSE(seen[1].has_value());
  EXPECT_EQ(seen[2]->Size, u"3");
  seen.clear();
  for (const std::u16string& text :
       std::vector<std::u16string>{uR"([{"DIT_NAME":"a"}, {"DIT_NAME":"b")", uR"({"DIT_NAME":"a"})",
                                   uR"([{"DIT_NAME":"a"}, [[[[)" + std::u16string(100, u'[')}) {
    EXPECT_FALSE(ForEachCatalogueItem(text, each)) << ToUtf8(text);
    EXPECT_TRUE(seen.empty());
  }
}

// The writer takes UTF-8 text and an integer size, and writes the size as a JSON string, so the
// reader gets "1536". It keeps non-ASCII text and "<" as they are, escapes quotes, and reads an
// invalid byte back as U+FFFD. FromUtf8 turns the written text into the UTF-16 form the reader
// takes.
TEST(CatalogueAnswer, WritesWhatTheProgramReads) {
  const std::string json = WriteCatalogueAnswer(
      {{"电驴 \"x\" <b>", "ed2k://|file|a|1536|0123456789ABCDEF0123456789ABCDEF|/", 1536},
       {"bad \xFF byte", "ed2k://|file|b|1|0123456789ABCDEF0123456789ABCDEF|/", 1}});
  // Only the part before DIT_SIZE is compared; the members are written in the order name, link,
  // size.
  EXPECT_EQ(json.substr(0, json.find(",\"DIT_SIZE\"")),
            R"([{"DIT_NAME":"电驴 \"x\" <b>","DIT_ED2K":"ed2k://|file|a|1536|)"
            R"(0123456789ABCDEF0123456789ABCDEF|/")");
  const auto items = ReadCatalogueAnswer(FromUtf8(json));
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0]->Name, u"电驴 \"x\" <b>");
  EXPECT_EQ((*items)[0]->Size, u"1536");
  EXPECT_EQ((*items)[1]->Name, u"bad \uFFFD byte");
  EXPECT_EQ(WriteCatalogueAnswer({}), "[]");
}

// The answer is written by hand for speed; it must be byte for byte what the
// JSON library writes, also for controls, quotes and bytes that are not UTF-8.
TEST(CatalogueAnswer, WritesWhatTheJsonLibraryWrites) {
  const std::vector<std::string> texts = {"",
                                          "plain",
                                          "电驴 \"quoted\" \\ back",
                                          std::string("nul \0 inside", 12),
                                          "\b\f\n\r\t\x01\x1f\x7f",
                                          "emoji \xF0\x9F\x98\x80 and \xF4\x8F\xBF\xBF",
                                          "lone \xFF byte",
                                          "cut \xE4\xB8",
                                          "overlong \xC0\xAF",
                                          "surrogate \xED\xA0\x80 x",
                                          "above \xF4\x90\x80\x80",
                                          "stray \x80\x80 continuation",
                                          "\xE4\xB8\xAD\xFF\xE4\xB8\xAD"};
  std::vector<CatalogueEntry> entries;
  nlohmann::ordered_json expected = nlohmann::ordered_json::array();
  std::int64_t size = INT64_MIN;
  for (const std::string& text : texts) {
    entries.push_back({text, "ed2k://" + text, size});
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["DIT_NAME"] = text;
    item["DIT_ED2K"] = "ed2k://" + text;
    item["DIT_SIZE"] = std::to_string(size);
    // Each entry is compared alone and then the whole list, so a difference can be traced to one
    // text. dump(-1, ' ', false, replace) writes compact output, leaves non-ASCII unescaped and
    // replaces invalid UTF-8 with U+FFFD.
    EXPECT_EQ(WriteCatalogueAnswer({entries.back()}),
              nlohmann::ordered_json::array({item}).dump(-1, ' ', false,
                                                         nlohmann::json::error_handler_t::replace))
        << "text " << entries.size() - 1;
    expected.push_back(std::move(item));
    size = size / 7 * -3 + 1;  // signs and lengths of every kind, no overflow
  }
  EXPECT_EQ(WriteCatalogueAnswer(entries),
            expected.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace
}  // namespace kelvane::wire
