/*
 * Implements the shared power-search rules. Keywords are trimmed and converted to code page 936,
 * and a record's size text loses its leading label. A detail fetch is handed to a new self-freeing
 * TZYHSearchDetailThread, and that thread's status and link are mapped to a DetailOutcome.
 */
#include "sitesearch/PowerSearchRules.h"

#include "sitesearch/RSearchThread.h"
#include "support/CodePage.h"
#include "support/TextHelpers.h"
#include "wire/Ed2kLink.h"
#include "wire/IndexSite.h"

namespace kelvane {
namespace {

// The only kind of fetch there is: the detail page of one result.
constexpr std::int32_t kDetailPageFetch = 1;

}  // namespace

std::string PowerKeywords(std::u16string_view typed) {
  return ToAnsi(TrimControls(typed));
}

std::u16string ShownSizeText(std::u16string_view size) {
  const size_t label = wire::kSizeLabel.size();
  // Drops as many characters as the label has; a text no longer than the label gives an empty
  // string instead of a substr past the end.
  return size.size() > label ? std::u16string(size.substr(label)) : std::u16string();
}

void StartDetailFetch(const std::u16string& url, std::unique_ptr<TSearchObj> request, HWND answerTo,
                      std::shared_ptr<TStopSignal> stop) {
  auto* fetcher = TThread::Create<TZYHSearchDetailThread>();
  fetcher->SetFromType(kDetailPageFetch);
  fetcher->SetSearchObject(std::move(request));
  fetcher->SetSearchUrl(ToAnsi(url));
  fetcher->SetKeyWords(std::u16string());
  fetcher->SetReferer(std::u16string());
  fetcher->SetMainHandle(answerTo);
  fetcher->SetStopSignal(std::move(stop));
  fetcher->Start();
}

DetailOutcome DetailAnswerOutcome(std::string_view status, std::u16string_view link) {
  // The status is checked before the link, so an "E" or "L" answer is classed by its status
  // whatever the link holds.
  if (status == "E" || status == "e") {
    return DetailOutcome::kFailed;
  }
  if (status == "L" || status == "l") {
    return DetailOutcome::kOverloaded;
  }
  return wire::IsEd2kLink(link) ? DetailOutcome::kFound : DetailOutcome::kNoLink;
}

}  // namespace kelvane
