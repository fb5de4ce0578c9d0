// The answer of one detail fetch, and what it means for the command line.
#pragma once

#include <memory>
#include <string>

#include "Console.h"
#include "core/UnitTypeDefs.h"
#include "sitesearch/PowerSearchRules.h"

namespace kelvane::cli {

struct DetailAnswer {
  std::string Status;  // "", "E" or "L"
  std::u16string Link;
};

// Takes the answer out of a UM_GETSINGLEDETAIL payload; the request record
// goes with the payload.
DetailAnswer TakeDetailAnswer(std::unique_ptr<TThreadMessageData> payload);

// What the answer means (DetailAnswerOutcome).
DetailOutcome Outcome(const DetailAnswer& answer);

// The notice and exit status of a fetch that failed (kOverloaded, kFailed).
int LinkFailed(DetailOutcome outcome, Console& console);

}  // namespace kelvane::cli
