// The size text of a result cell, for one cell (GetSizeText) and for all the
// cells of a page in one pass (SizeTextFinder).
#include <algorithm>

#include "sitesearch/RSearchThread.h"
#include "sitesearch/SiteText.h"
#include "support/CodePage.h"
#include "support/Regex.h"
#include "support/TextHelpers.h"
#include "support/Utf8.h"
#include "wire/IndexSite.h"

namespace kelvane {
namespace {

const Regex& SizeExpression() {
  static const Regex expression(wire::kSizePattern);
  return expression;
}

// Where the span of a cell at `from` ends: just past the first "</table>"
// that starts at or after `from`, or the end of the page.
size_t SpanEnd(size_t tableEnd, size_t pageSize) {
  return tableEnd == std::u16string::npos ? pageSize : tableEnd + wire::kTableEnd.size();
}

// A span without a size: its first kMaxSpanChars characters, never ending
// between the two halves of a surrogate pair.
std::u16string CappedSpan(const std::u16string& html, size_t from, size_t to) {
  size_t length = std::min(to - from, kMaxSpanChars);
  if (length < to - from && length > 0 && IsHighSurrogate(html[from + length - 1]) &&
      IsLowSurrogate(html[from + length])) {
    --length;
  }
  return html.substr(from, length);
}

// Whether the size expression can take `c` after its label: digits, ",",
// ".", ASCII white space and ASCII letters.
bool InSizeTail(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
         c == u',' || c == u'.' || c == u' ' || (c >= u'\t' && c <= u'\r');
}

}  // namespace

void GetSizeText(std::int32_t StartPos, const std::u16string& Html, std::u16string& Result) {
  const size_t from = StartPos < 1 ? 0 : static_cast<size_t>(StartPos) - 1;
  if (from >= Html.size()) {
    Result.clear();
    return;
  }
  // One search for the end of the table: the span runs through the first
  // "</table>" that starts at or after the cell.
  const size_t to = SpanEnd(FindTextAscii(Html, wire::kTableEnd, from), Html.size());
  const std::u16string_view span = std::u16string_view(Html).substr(from, to - from);
  if (const auto size = SizeExpression().FirstMatch(ToUtf8(span))) {
    Result = FromUtf8(*size);
  } else {
    Result = CappedSpan(Html, from, to);
  }
}

SizeTextFinder::SizeTextFinder(const std::u16string& html) : html_(html) {
  const std::u16string_view page = html;
  for (size_t at = page.find(u'<'); at != std::u16string_view::npos; at = page.find(u'<', at + 1)) {
    if (SameTextAscii(page.substr(at, wire::kTableEnd.size()), wire::kTableEnd)) {
      tableEnds_.push_back(at);
    }
  }
  // Every size text starts with the label, and all the expression can take
  // after it are ASCII characters without "<" or "文". So a match lies within
  // a label and the run of such characters after it, never runs into a
  // "</table>" and never overlaps another: the matches found label by label
  // are exactly the first matches of every span. Each character of the page
  // is looked at a bounded number of times, and only these short runs are
  // converted for the expression.
  const std::u16string_view label = wire::kSizeLabel;
  size_t at = html.find(label);
  while (at != std::u16string::npos) {
    size_t end = at + label.size();
    while (end < html.size() && InSizeTail(html[end])) {
      ++end;
    }
    const std::string run = ToUtf8(std::u16string_view(html).substr(at, end - at));
    if (const auto match = SizeExpression().Find(run); match && match->Offset == 0) {
      // Past the label the run is ASCII: bytes and characters agree.
      const size_t tail = match->Length - ToUtf8(label).size();
      sizes_.push_back({at, at + label.size() + tail});
    }
    at = html.find(label, end);
  }
}

std::u16string SizeTextFinder::SizeText(std::int32_t StartPos) const {
  const size_t from = StartPos < 1 ? 0 : static_cast<size_t>(StartPos) - 1;
  if (from >= html_.size()) {
    return {};
  }
  const auto tableEnd = std::lower_bound(tableEnds_.begin(), tableEnds_.end(), from);
  const size_t to =
      SpanEnd(tableEnd == tableEnds_.end() ? std::u16string::npos : *tableEnd, html_.size());
  const auto size = std::lower_bound(sizes_.begin(), sizes_.end(), from,
                                     [](const Match& m, size_t at) { return m.Start < at; });
  if (size != sizes_.end() && size->End <= to) {
    return html_.substr(size->Start, size->End - size->Start);
  }
  return CappedSpan(html_, from, to);
}

}  // namespace kelvane
