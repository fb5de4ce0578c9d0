// What the power-search workers read from the index site's pages, apart from
// the workers themselves, so that tests and benchmarks can reach each step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/UnitTypeDefs.h"

namespace kelvane {

// True when the count page says that the site found nothing: its zero-results
// line, or its redirect script back to `siteRoot` (which ends in "/").
bool SiteFoundNothing(std::u16string_view page, std::u16string_view siteRoot);

// The total result count of a count page: the digits of its count text.
// Throws when the text holds no digit or the number does not fit in 32 bits.
std::int32_t ReadTotalCount(std::u16string_view page);

// Parses one result page and makes one record per cell of its result tables,
// appending each to ResultList and then to `pageList`.
void ExtractPageRecords(const std::u16string& page, const std::u16string& keyWords,
                        const std::u16string& pageUrl, TSearchObjList& pageList);

// The scheme of `url` in lower case, without ":"; empty when it has none.
std::u16string UrlScheme(std::u16string_view url);

}  // namespace kelvane
