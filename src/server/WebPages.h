// The search page for browsers, as the server writes it: the front page
// (the search box, the catalogue's size, "碰碰运气"), the results of a search
// in pages of 20, and a lucky pick. HTML5 in UTF-8, whole with scripting
// off. The style sheet and the one small script come from /static/
// (WebFiles.h); nothing comes from elsewhere and no script, style or event
// attribute is written into a page, so that a Content-Security-Policy of
// default-src 'self' holds on it.
//
// Every name is text: markup characters and quotes are escaped, control
// characters and bytes that are not UTF-8 show as U+FFFD, and each name
// stands in a <bdi>, so that its bidirectional controls cannot reorder the
// rest of its line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/Catalogue.h"

namespace kelvane::server {

inline constexpr std::int64_t kWebResultsPerPage = 20;
// The query keys of the search page: /search?q=KEYWORDS&page=N.
inline constexpr std::string_view kWebKeywordsKey = "q";
inline constexpr std::string_view kWebPageKey = "page";

// A search as its page shows it.
struct WebSearch {
  enum class Outcome {
    kFound,         // Entries: the page's share of Total
    kNothingFound,  // no entry matches
    kNoKeywords,    // empty or blank keywords
    kTooLong,       // longer than kMaxKeywords characters
    kNoWords,       // only punctuation: nothing to search for
    kFailed,        // the catalogue could not be searched
    kNoSuchPage,    // Total hits, but not as many pages as Page
  };
  std::string Keywords;
  Outcome Result = Outcome::kNothingFound;
  std::int64_t Total = 0;
  std::int64_t Page = 1;
  std::int64_t Pages = 0;  // that may be asked for: at most kMaxPage
  std::vector<Entry> Entries;
};

// The front page, with the catalogue's number of entries (nothing when it
// could not be read).
std::string WebHomePage(std::optional<std::int64_t> entries);

std::string WebSearchPage(const WebSearch& search);

// A lucky pick; nothing when the catalogue could not be read.
std::string WebLuckyPage(const std::optional<std::vector<Entry>>& entries);

// Text for an element's content or an attribute's value: markup characters
// and quotes escaped, control characters and bytes that start no UTF-8
// sequence replaced by U+FFFD.
std::string WebText(std::string_view text);

// An ed2k link as the address of a link on the page, which a browser hands
// to the download client whole: its "|", blanks and other bytes that may
// not stand in an address percent-encoded (the link's own "%XX" escapes
// kept). Nothing when the link is not an ed2k link.
std::optional<std::string> Ed2kHref(std::string_view link);

// A size as the window shows it ("700.00 MB"), without its trailing blank.
std::string WebSizeText(std::int64_t bytes);

// The day of a time of adding, in the server's time zone: "2026-12-01".
std::string WebDayText(std::int64_t added);

// A count with its thousands grouped: "1,234,567".
std::string Grouped(std::int64_t count);

}  // namespace kelvane::server
