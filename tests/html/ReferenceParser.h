// A plain, character-by-character rendering of the parser's rules, with none
// of the shortcuts of the real one (slices instead of copies, block search,
// the lexem table, cached table state). The differential test holds the two
// against each other on many generated pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "html/HtmlParser.h"

namespace kelvane::reference {

// The whole result of a parse as one comparable text: every tag (kind, class,
// name, source, owner, position, attributes), the collections with their
// lists, the page facts and the events in order.
std::string Describe(const std::u16string& html, TclHtmlParseMethod method, bool closing);

// The same description taken from the real parser through its public API.
std::string DescribeParser(const std::u16string& html, TclHtmlParseMethod method, bool closing);

}  // namespace kelvane::reference
