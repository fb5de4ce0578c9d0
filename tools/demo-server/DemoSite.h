// The pages of the demo index site: a search answer (the count line and one
// page of results) and one detail page per resource. The markup follows the
// real index site where the power search reads it: the count cell, the
// result table's start tag, the size text and the detail page's ed2k link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "DemoSamples.h"

namespace kelvane::demo {

inline constexpr int kResultsPerSitePage = 10;

// The front page, with a search form.
std::string SiteHomePage();

// The answer of "s.php": the count line for all of `found` and the results
// of page `page` (1-based; a page past the end has no result table).
// `siteRoot` is the site's address ending in "/", used for the detail links.
std::string SiteSearchPage(std::string_view keywords, const std::vector<const SiteResource*>& found,
                           int page, std::string_view siteRoot);

std::string SiteDetailPage(const SiteResource& resource);

// Text made safe for HTML element content and attribute values.
std::string EscapeHtml(std::string_view text);

// Text encoded for a query value (UTF-8 bytes, "%XX", blank as "+").
std::string EncodeQueryValue(std::string_view text);

}  // namespace kelvane::demo
