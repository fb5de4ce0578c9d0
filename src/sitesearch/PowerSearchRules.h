// What the window and kelvane-cli decide alike about a power search: the
// keywords they give the scraper, the size they show for a record, how they
// start the fetch of a result's link and what its answer means.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/UnitTypeDefs.h"
#include "support/Messaging.h"
#include "support/StopSignal.h"

namespace kelvane {

// The scraper's keywords for what the user typed: the characters up to
// U+0020 removed at both ends, then code page 936.
std::string PowerKeywords(std::u16string_view typed);

// The size shown for a scraped record: its size text from the sixth
// character on, which leaves off the label "文件大小："; empty for a text of
// five characters or fewer.
std::u16string ShownSizeText(std::u16string_view size);

// Starts the fetch of one result's link from its detail page `url`, with
// `request` as the record that receives the link and travels back in the
// UM_GETSINGLEDETAIL answer to `answerTo`. `stop`, when given, stops it.
void StartDetailFetch(const std::u16string& url, std::unique_ptr<TSearchObj> request, HWND answerTo,
                      std::shared_ptr<TStopSignal> stop = nullptr);

// What the answer of a detail fetch means.
enum class DetailOutcome {
  kFound,       // the link
  kNoLink,      // the page was read but holds no link
  kOverloaded,  // the site's overload page ("L")
  kFailed,      // the page could not be fetched ("E")
};

// The outcome of an answer with `status` and the fetched `link`. The
// statuses count without regard to case. A page without the link marker
// gives the prefix "ed2k://|" alone, and a text that is no ed2k link
// (wire::IsEd2kLink) is no link either: nobody copies it or hands it over.
DetailOutcome DetailAnswerOutcome(std::string_view status, std::u16string_view link);

}  // namespace kelvane
