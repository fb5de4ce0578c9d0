// A parser is reusable, frees each parse when the next begins, keeps what
// was made when a handler throws, and separate parsers run side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>

#include "HtmlDump.h"
#include "HtmlTestSupport.h"
#include "html/HtmlParser.h"

// Counts the live heap blocks of this test program, so that a test can see
// whether a parse frees what the previous one made.
namespace {
std::atomic<long> gLiveBlocks{0};
}

void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  ++gLiveBlocks;
  return block;
}
void operator delete(void* block) noexcept {
  if (block != nullptr) {
    --gLiveBlocks;
    std::free(block);
  }
}
void operator delete(void* block, std::size_t) noexcept {
  operator delete(block);
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete[](void* block) noexcept {
  operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  operator delete(block);
}

namespace kelvane {
namespace {

using testing::Signature;

const std::u16string kPage =
    u"<html><title>t</title><form name=f><input name=q></form>"
    u"<table border=1><tr><td><a href=1>one</a><img src=x></td><td>two</td></tr></table>"
    u"<meta name=author content=me><!-- c --><frame src=f>";

std::string FullDump(TclHtmlParser& parser) {
  return Signature(parser) + "|" + testing::Indexes(parser, parser.Forms()) + "|" +
         testing::Indexes(parser, parser.Links()) + "|" +
         testing::Indexes(parser, parser.Tables()) + "|" + testing::Utf8(parser.Author());
}

TEST(ParserLifetime, ASecondParseGivesTheSameResultAndFreesTheFirst) {
  TclHtmlParser parser;
  parser.SetParseMethod(pmAll);
  parser.SetIncludeClosingTags(true);
  parser.Parse(kPage);
  const std::string first = FullDump(parser);
  const long afterFirst = gLiveBlocks;

  parser.Parse(kPage);
  EXPECT_EQ(FullDump(parser), first);
  EXPECT_LE(gLiveBlocks, afterFirst);

  // Clear frees every tag and its lists; only buffers kept for the next parse
  // stay, so the level after a parse and a Clear never grows.
  parser.Clear();
  const long afterClear = gLiveBlocks;
  EXPECT_LT(afterClear, afterFirst);
  for (int k = 0; k < 5; ++k) {
    parser.Parse(kPage);
    EXPECT_LE(gLiveBlocks, afterFirst);
    parser.Clear();
    EXPECT_EQ(gLiveBlocks, afterClear);
  }
}

TEST(ParserLifetime, AThrowingHandlerKeepsWhatWasMade) {
  TclHtmlParser parser;
  int seen = 0;
  parser.SetOnParseTag([&seen](TclHtmlParser*, TclHtmlTag* tag) {
    if (++seen == 3) {
      throw std::runtime_error(testing::Utf8(tag->Name()));
    }
  });
  try {
    parser.Parse(u"<title>x</title><meta name=author content=me><b><i><u>");
    FAIL() << "the handler's exception did not arrive";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "b");
  }
  EXPECT_EQ(parser.Tags().Count(), 3);
  EXPECT_EQ(parser.MetaTags().Count(), 1);
  EXPECT_EQ(parser.Author(), u"");  // page facts are not collected

  parser.SetOnParseTag(nullptr);
  parser.Parse(u"<a href=u>x</a>");
  EXPECT_EQ(Signature(parser), "<a href=u>@11 \"x\"@11^0");
}

TEST(ParserLifetime, HandlersCannotParseOrClearTheirOwnParser) {
  TclHtmlParser parser;
  int refused = 0;
  parser.SetOnParseTag([&refused](TclHtmlParser* sender, TclHtmlTag*) {
    try {
      sender->Parse(u"<x>");
    } catch (const std::logic_error&) {
      ++refused;
    }
    try {
      sender->Clear();
    } catch (const std::logic_error&) {
      ++refused;
    }
  });
  parser.Parse(u"<p><q>");
  EXPECT_EQ(refused, 4);
  EXPECT_EQ(Signature(parser), "<p>@4 <q>@7^0");
}

TEST(ParserLifetime, SeparateParsersRunOnSeparateThreads) {
  THtmlDumpOptions options;
  options.Method = pmAll;
  options.IncludeClosingTags = true;
  options.Events = true;
  std::u16string page;
  for (int k = 0; k < 50; ++k) {
    page += kPage;
  }
  const std::string expected = DumpHtml(page, options);

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      TclHtmlParser parser;
      for (int k = 0; k < 10; ++k) {
        if (DumpHtml(page, options) != expected) {
          ++mismatches;
        }
        parser.Parse(page);
        if (parser.Tables().Count() != 50) {
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace kelvane
