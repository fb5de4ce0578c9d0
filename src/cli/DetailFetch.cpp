#include "DetailFetch.h"

#include "Outcomes.h"
#include "sitesearch/RSearchThread.h"
#include "support/CodePage.h"
#include "wire/IndexSite.h"

namespace kelvane::cli {

void StartDetailFetch(const std::u16string& url, HWND handle) {
  auto* fetcher = TThread::Create<TZYHSearchDetailThread>();
  fetcher->SetFromType(1);
  fetcher->SetSearchObject(std::make_unique<TSearchObj>());
  fetcher->SetSearchUrl(ToAnsi(url));
  fetcher->SetKeyWords(u"");
  fetcher->SetReferer(u"");
  fetcher->SetMainHandle(handle);
  fetcher->Start();
}

DetailAnswer TakeDetailAnswer(std::unique_ptr<TThreadMessageData> payload) {
  // No payload at all counts as a failed fetch.
  if (!payload)
    return DetailAnswer{std::string(1, 'E'), std::u16string()};
  DetailAnswer answer;
  answer.Status = payload->ResultData;
  if (payload->ResultObject)
    answer.Link = payload->ResultObject->eMuleAddr;
  return answer;
}

LinkOutcome Classify(const DetailAnswer& answer) {
  if (answer.Status == "E" || answer.Status == "e")
    return LinkOutcome::kFailed;
  if (answer.Status == "L" || answer.Status == "l")
    return LinkOutcome::kOverloaded;
  if (answer.Link.empty() || answer.Link == wire::kEd2kLinkPrefix)
    return LinkOutcome::kNoLink;
  return LinkOutcome::kFound;
}

int LinkFailed(LinkOutcome outcome, Console& console) {
  if (outcome == LinkOutcome::kOverloaded) {
    return SearchFailed(console, "获取下载地址失败！站点负担过重",
                        "getting the link failed: the site is overloaded");
  }
  return SearchFailed(console, "获取下载地址失败！",
                      "getting the link failed: the detail page could not be fetched");
}

}  // namespace kelvane::cli
