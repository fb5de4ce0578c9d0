/*
 * Pulls the answer of one detail fetch out of its message payload and maps it to an outcome, a
 * notice and an exit status.
 */
#include "DetailFetch.h"

#include "Outcomes.h"

namespace kelvane::cli {

// A missing payload is given status "E".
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

DetailOutcome Outcome(const DetailAnswer& answer) {
  return DetailAnswerOutcome(answer.Status, answer.Link);
}

// Every outcome except kOverloaded gets the general message; both paths end through SearchFailed.
int LinkFailed(DetailOutcome outcome, Console& console) {
  if (outcome == DetailOutcome::kOverloaded) {
    return SearchFailed(console, "获取下载地址失败！站点负担过重",
                        "getting the link failed: the site is overloaded");
  }
  return SearchFailed(console, "获取下载地址失败！",
                      "getting the link failed: the detail page could not be fetched");
}

}  // namespace kelvane::cli
