// Result pages shaped like the index site's: the count line, marked result
// tables whose cells hold a link with a Chinese name and a size text,
// scripts, styles, comments and pager links.
#pragma once

#include <cstddef>
#include <string>

namespace kelvane::bench {

// A UTF-8 page of at least `bytes` bytes, the same for the same size.
std::string SyntheticResultPage(std::size_t bytes);

// A page of the same head and foot whose body is paragraphs of Chinese text
// (most of its bytes are three-byte sequences).
std::string SyntheticChinesePage(std::size_t bytes);

}  // namespace kelvane::bench
