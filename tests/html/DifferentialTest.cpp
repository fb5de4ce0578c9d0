// The parser against the plain rendering of its rules (ReferenceParser) on
// generated pages full of the characters and names that matter: every tag,
// attribute, position, list, fact and event must agree.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "ReferenceParser.h"
#include "support/CodePage.h"

namespace kelvane {
namespace {

// Builds a page by joining `pieces` fragments, each drawn uniformly from kPieces. The fragments
// mix brackets, comment markers, quotes, blanks and line breaks with tag and attribute names the
// parser files specially, non-ASCII text and half-formed attributes. Random joins therefore
// produce unbalanced quotes, comments and tags. The last non-ASCII piece lies outside the Basic
// Multilingual Plane, so it takes two UTF-16 units.
std::u16string GeneratedPage(std::mt19937& random, std::size_t pieces) {
  static const std::u16string kPieces[] = {u"<",
                                           u">",
                                           u"/",
                                           u"</",
                                           u"/>",
                                           u"<!--",
                                           u"-->",
                                           u"-",
                                           u"--",
                                           u"!",
                                           u"=",
                                           u"\"",
                                           u"'",
                                           u" ",
                                           u"\t",
                                           u"\r\n",
                                           u"\n",
                                           u"a",
                                           u"A",
                                           u"b",
                                           u"x",
                                           u"table",
                                           u"TABLE",
                                           u"tr",
                                           u"td",
                                           u"th",
                                           u"form",
                                           u"input",
                                           u"select",
                                           u"textarea",
                                           u"img",
                                           u"iframe",
                                           u"frame",
                                           u"meta",
                                           u"title",
                                           u"br",
                                           u"p",
                                           u"!doctype",
                                           u"link",
                                           u"name",
                                           u"author",
                                           u"content",
                                           u"href",
                                           u"width",
                                           u"description",
                                           u"keywords",
                                           u"\u4e2d\u6587",
                                           u"\u00e9",
                                           u"\U0001F600",
                                           u"&amp;",
                                           u"<a href=",
                                           u"<td>",
                                           u"</td>",
                                           u"<tr>",
                                           u"</table>",
                                           u"<table>",
                                           u"\x01",
                                           u"0x1F",
                                           u"100%",
                                           u"<<",
                                           u">>",
                                           u"<!-->",
                                           u"--->",
                                           u" name=\"x y\"",
                                           u" a='b'",
                                           u"=\"",
                                           u"\"\"",
                                           u"''",
                                           u" c=\"\"",
                                           u"\"d\"e"};
  // Both bounds of uniform_int_distribution are inclusive, so the upper bound is size - 1 to stay
  // inside the array.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::u16string page;
  for (std::size_t k = 0; k < pieces; ++k) {
    page += kPieces[pick(random)];
  }
  return page;
}

// Compares reference::Describe with reference::DescribeParser for each parse method and each
// closing-tag setting, six runs per page. It reports the page as UTF-8 with both descriptions, so
// a mismatch can be replayed by hand.
void ExpectSameEverywhere(const std::u16string& page, const std::string& label) {
  for (TclHtmlParseMethod method : {pmAll, pmTagsOnly, pmTextOnly}) {
    for (bool closing : {false, true}) {
      std::string expected = reference::Describe(page, method, closing);
      std::string actual = reference::DescribeParser(page, method, closing);
      if (expected != actual) {
        ADD_FAILURE() << label << " method " << int(method) << " closing " << closing
                      << "\npage: " << ToUtf8(page) << "\nexpected:\n"
                      << expected << "\nactual:\n"
                      << actual;
        // Stops after the first mismatch, so one bad page yields one failure rather than up to six
        // near-identical ones.
        return;
      }
    }
  }
}

TEST(Differential, GeneratedPages) {
  // A fixed seed gives the same 4000 pages on every run, so a failure reported as "round N" can be
  // reproduced.
  std::mt19937 random(20240611);
  for (int round = 0; round < 4000; ++round) {
    // Page length cycles through 1 to 120 pieces: round 0 gives 1, round 119 gives 120, and round
    // 120 gives 1 again.
    std::size_t pieces = 1 + round % 120;
    std::u16string page = GeneratedPage(random, pieces);
    ExpectSameEverywhere(page, "round " + std::to_string(round));
    // Ends the test at the first failing round, so the log holds one readable report.
    if (HasFailure()) {
      return;
    }
  }
}

TEST(Differential, Fixtures) {
  for (const char* name : {"result-page.html", "dump/quirks.html", "dump/comments.html"}) {
    // Reads each fixture as raw bytes from the KELVANE_HTML_FIXTURES directory and decodes it from
    // UTF-8 before comparing.
    std::ifstream in(std::string(KELVANE_HTML_FIXTURES) + "/" + name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing or unreadable file gives no bytes. ASSERT stops the whole test there instead of
    // comparing an empty page, so later fixtures are not checked either.
    ASSERT_FALSE(bytes.empty()) << name;
    ExpectSameEverywhere(FromUtf8(bytes), name);
  }
}

}  // namespace
}  // namespace kelvane
