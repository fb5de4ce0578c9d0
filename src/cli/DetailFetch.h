// One detail fetch on the window's detail worker, and what its answer means
// for the command line.
#pragma once

#include <memory>
#include <string>

#include "Console.h"
#include "core/UnitTypeDefs.h"
#include "support/Messaging.h"

namespace kelvane::cli {

struct DetailAnswer {
  std::string Status;  // "", "E" or "L"
  std::u16string Link;
};

enum class LinkOutcome { kFound, kNoLink, kOverloaded, kFailed };

// Starts a detail worker for `url` that answers to `handle`, set up as the
// window's get-address button sets it up.
void StartDetailFetch(const std::u16string& url, HWND handle);

// Takes the answer out of a UM_GETSINGLEDETAIL payload; the request record
// goes with the payload.
DetailAnswer TakeDetailAnswer(std::unique_ptr<TThreadMessageData> payload);

// The statuses count without regard to case. A page without the link marker
// leaves only the prefix "ed2k://|", which is no link.
LinkOutcome Classify(const DetailAnswer& answer);

// The notice and exit status of a fetch that failed (kOverloaded, kFailed).
int LinkFailed(LinkOutcome outcome, Console& console);

}  // namespace kelvane::cli
