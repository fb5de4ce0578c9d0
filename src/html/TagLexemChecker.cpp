#include <algorithm>
#include <iterator>
#include <map>

#include "html/HtmlParser.h"

namespace kelvane {

namespace {
constexpr std::size_t kMaxStates = 1024;
}

void TclTagLexemChecker::AddLexem(std::u16string_view ALexem, std::u16string_view AEndLexem) {
  if (FTable.Automatic) {
    FCounters = FTable.StateCounters[FState];
  }
  FLexems.emplace_back(ALexem);
  FEndLexems.emplace_back(AEndLexem);
  // Start counters come first, so the new start counter goes after the
  // others and the new end counter at the very end.
  FCounters.insert(FCounters.begin() + static_cast<std::ptrdiff_t>(FLexems.size() - 1), 1u);
  FCounters.push_back(1u);
  FHasEmptyLexem = FHasEmptyLexem || ALexem.empty() || AEndLexem.empty();
  BuildAutomaton();
}

// A completed lexem's counter stands past its end; the next character sets it
// back without being tested, and so does any mismatch.
void TclTagLexemChecker::Advance(char16_t AKey, TCounters& ACounters) const noexcept {
  for (std::size_t k = 0; k < ACounters.size(); ++k) {
    const std::u16string& lexem = LexemAt(k);
    std::uint32_t& counter = ACounters[k];
    if (counter <= lexem.size() && lexem[counter - 1] == AKey) {
      ++counter;
    } else {
      counter = 1;
    }
  }
}

// End lexems are reported before start lexems, each kind in registration
// order.
TclTagLexemChecker::TOutcome TclTagLexemChecker::OutcomeOf(
    const TCounters& ACounters) const noexcept {
  const std::size_t pairs = FLexems.size();
  for (std::size_t k = 0; k < pairs; ++k) {
    if (ACounters[pairs + k] > FEndLexems[k].size()) {
      return {clLeaveTag, static_cast<std::int32_t>(k)};
    }
  }
  for (std::size_t k = 0; k < pairs; ++k) {
    if (ACounters[k] > FLexems[k].size()) {
      return {clEnterTag, static_cast<std::int32_t>(k)};
    }
  }
  return {clNone, -1};
}

TclCheckLexemResult TclTagLexemChecker::CheckByCounters(char16_t AKey) noexcept {
  Advance(AKey, FCounters);
  TOutcome outcome = OutcomeOf(FCounters);
  FCheckedLexem = outcome.Lexem;
  return outcome.Result;
}

// A parser registers the same lexems for every page: the table built last on
// this thread serves the next checker that starts from the same counters.
struct TclTagLexemChecker::TAutomaton {
  std::vector<std::u16string> Lexems;
  std::vector<std::u16string> EndLexems;
  TCounters Counters;
  TTable Table;
};

void TclTagLexemChecker::BuildAutomaton() {
  thread_local TAutomaton last;
  if (last.Lexems == FLexems && last.EndLexems == FEndLexems && last.Counters == FCounters) {
    FTable = last.Table;
    FState = 0;
    return;
  }
  last.Lexems = FLexems;
  last.EndLexems = FEndLexems;
  last.Counters = FCounters;
  ExploreStates();
  last.Table = FTable;
}

// Explores every set of counters reachable from the current one, feeding each
// lexem character and one character that no lexem holds.
void TclTagLexemChecker::ExploreStates() {
  FTable.Automatic = false;
  FTable.Alphabet.clear();
  for (std::size_t k = 0; k < 2 * FLexems.size(); ++k) {
    for (char16_t c : LexemAt(k)) {
      if (FTable.Alphabet.find(c) == std::u16string::npos) {
        FTable.Alphabet += c;
      }
    }
  }
  std::fill(std::begin(FTable.AsciiClass), std::end(FTable.AsciiClass), std::uint8_t{0});
  for (std::size_t k = 0; k < FTable.Alphabet.size() && k < 255; ++k) {
    if (FTable.Alphabet[k] < 128) {
      FTable.AsciiClass[FTable.Alphabet[k]] = static_cast<std::uint8_t>(k + 1);
    }
  }
  FTable.ClassCount = FTable.Alphabet.size() + 1;
  if (FTable.ClassCount > 255) {
    return;
  }
  // A character outside every lexem; the one class without a character.
  const char16_t other = [this] {
    for (char16_t c = 1;; ++c) {
      if (FTable.Alphabet.find(c) == std::u16string::npos) {
        return c;
      }
    }
  }();

  std::map<TCounters, std::uint16_t> known;
  FTable.StateCounters.clear();
  FTable.Next.clear();
  FTable.Outcomes.clear();
  auto stateOf = [&](const TCounters& counters) -> int {
    auto found = known.find(counters);
    if (found != known.end()) {
      return found->second;
    }
    if (FTable.StateCounters.size() >= kMaxStates) {
      return -1;
    }
    auto state = static_cast<std::uint16_t>(FTable.StateCounters.size());
    known.emplace(counters, state);
    FTable.StateCounters.push_back(counters);
    FTable.Outcomes.push_back(OutcomeOf(counters));
    return state;
  };
  stateOf(FCounters);
  for (std::size_t state = 0; state < FTable.StateCounters.size(); ++state) {
    for (std::size_t cls = 0; cls < FTable.ClassCount; ++cls) {
      TCounters next = FTable.StateCounters[state];
      Advance(cls == 0 ? other : FTable.Alphabet[cls - 1], next);
      int target = stateOf(next);
      if (target < 0) {
        return;  // too many states: the counters do the work
      }
      FTable.Next.push_back(static_cast<std::uint16_t>(target));
    }
  }
  TCounters rest = FCounters;
  Advance(other, rest);
  FTable.RestState = known.at(rest);
  FState = 0;
  FTable.Automatic = true;
}

}  // namespace kelvane
