#include <algorithm>
#include <iterator>
#include <map>

#include "html/HtmlParser.h"

namespace kelvane {

namespace {
constexpr std::size_t kMaxStates = 1024;
}

void TclTagLexemChecker::AddLexem(std::u16string_view ALexem, std::u16string_view AEndLexem) {
  if (FAutomatic) {
    FCounters = FStateCounters[FState];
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

bool TclTagLexemChecker::Mentions(char16_t AKey) const noexcept {
  for (std::size_t k = 0; k < FLexems.size(); ++k) {
    if (FLexems[k].find(AKey) != std::u16string::npos ||
        FEndLexems[k].find(AKey) != std::u16string::npos) {
      return true;
    }
  }
  return false;
}

// A parser registers the same lexems for every page: the table built last on
// this thread serves the next checker that starts from the same counters.
struct TclTagLexemChecker::TAutomaton {
  std::vector<std::u16string> Lexems;
  std::vector<std::u16string> EndLexems;
  TCounters Counters;
  bool Automatic = false;
  std::u16string Alphabet;
  std::uint8_t AsciiClass[128] = {};
  std::size_t ClassCount = 0;
  std::vector<std::uint16_t> Next;
  std::vector<TOutcome> Outcomes;
  std::vector<TCounters> StateCounters;
  std::uint16_t RestState = 0;
};

void TclTagLexemChecker::BuildAutomaton() {
  thread_local TAutomaton last;
  if (last.Lexems == FLexems && last.EndLexems == FEndLexems && last.Counters == FCounters) {
    FAutomatic = last.Automatic;
    FAlphabet = last.Alphabet;
    std::copy(std::begin(last.AsciiClass), std::end(last.AsciiClass), std::begin(FAsciiClass));
    FClassCount = last.ClassCount;
    FNext = last.Next;
    FOutcomes = last.Outcomes;
    FStateCounters = last.StateCounters;
    FRestState = last.RestState;
    FState = 0;
    return;
  }
  last.Lexems = FLexems;
  last.EndLexems = FEndLexems;
  last.Counters = FCounters;
  ExploreStates();
  last.Automatic = FAutomatic;
  last.Alphabet = FAlphabet;
  std::copy(std::begin(FAsciiClass), std::end(FAsciiClass), std::begin(last.AsciiClass));
  last.ClassCount = FClassCount;
  last.Next = FNext;
  last.Outcomes = FOutcomes;
  last.StateCounters = FStateCounters;
  last.RestState = FRestState;
}

// Explores every set of counters reachable from the current one, feeding each
// lexem character and one character that no lexem holds.
void TclTagLexemChecker::ExploreStates() {
  FAutomatic = false;
  FAlphabet.clear();
  for (std::size_t k = 0; k < 2 * FLexems.size(); ++k) {
    for (char16_t c : LexemAt(k)) {
      if (FAlphabet.find(c) == std::u16string::npos) {
        FAlphabet += c;
      }
    }
  }
  std::fill(std::begin(FAsciiClass), std::end(FAsciiClass), std::uint8_t{0});
  for (std::size_t k = 0; k < FAlphabet.size() && k < 255; ++k) {
    if (FAlphabet[k] < 128) {
      FAsciiClass[FAlphabet[k]] = static_cast<std::uint8_t>(k + 1);
    }
  }
  FClassCount = FAlphabet.size() + 1;
  if (FClassCount > 255) {
    return;
  }
  // A character outside every lexem; the one class without a character.
  const char16_t other = [this] {
    for (char16_t c = 1;; ++c) {
      if (FAlphabet.find(c) == std::u16string::npos) {
        return c;
      }
    }
  }();

  std::map<TCounters, std::uint16_t> known;
  FStateCounters.clear();
  FNext.clear();
  FOutcomes.clear();
  auto stateOf = [&](const TCounters& counters) -> int {
    auto found = known.find(counters);
    if (found != known.end()) {
      return found->second;
    }
    if (FStateCounters.size() >= kMaxStates) {
      return -1;
    }
    auto state = static_cast<std::uint16_t>(FStateCounters.size());
    known.emplace(counters, state);
    FStateCounters.push_back(counters);
    FOutcomes.push_back(OutcomeOf(counters));
    return state;
  };
  stateOf(FCounters);
  for (std::size_t state = 0; state < FStateCounters.size(); ++state) {
    for (std::size_t cls = 0; cls < FClassCount; ++cls) {
      TCounters next = FStateCounters[state];
      Advance(cls == 0 ? other : FAlphabet[cls - 1], next);
      int target = stateOf(next);
      if (target < 0) {
        return;  // too many states: the counters do the work
      }
      FNext.push_back(static_cast<std::uint16_t>(target));
    }
  }
  TCounters rest = FCounters;
  Advance(other, rest);
  FRestState = known.at(rest);
  FState = 0;
  FAutomatic = true;
}

}  // namespace kelvane
