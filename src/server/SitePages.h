// The pages of the index site as the server writes them, in UTF-8: the
// search answer (the count line and one page of results) and the detail
// page of one entry. The markup carries exactly what the power search reads:
// the count cell, the result table's start tag, a link and a size text per
// cell, and the raw ed2k link of a detail page. Every name is escaped, so
// that no name can add markup to a page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/Catalogue.h"

namespace kelvane::server {

// The answer of "s.php": the count line for `total` hits and the results of
// one page (at most ten, already cut out in the order of the catalogue).
// The count line for no hits is the site's own nothing-found line.
std::string SiteSearchPage(std::string_view keywords, std::int64_t total, int page,
                           const std::vector<Entry>& results);

// The address of an entry's detail page, relative to the site's root.
std::string DetailPath(std::int64_t id);

std::string SiteDetailPage(const Entry& entry);

// Text made safe for HTML element content and attribute values.
std::string EscapeHtml(std::string_view text);

// The character reference written for a character that markup would read
// ("&", "<", ">", quotes), or null for any other.
const char* HtmlReference(char32_t c);

// Text encoded for a query value (UTF-8 bytes, "%XX", blank as "+").
std::string EncodeQueryValue(std::string_view text);

// The site's own size text, e.g. "700.5 MB".
std::string SiteSizeText(std::int64_t bytes);

}  // namespace kelvane::server
