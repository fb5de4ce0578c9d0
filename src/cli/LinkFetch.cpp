/*
 * Fetches the ed2k link of one detail page. The requested address is resolved against the site
 * root, a detail fetch is started whose answer arrives as a message to the receiver, and the main
 * thread waits until the handler has stored that answer. The outcome picks the exit status: the
 * link printed as one field, a notice for a page without a link, or LinkFailed's notice.
 */
#include <memory>
#include <optional>

#include "ConsoleReceiver.h"
#include "DetailFetch.h"
#include "ExitStatus.h"
#include "Outcomes.h"
#include "ResultText.h"
#include "Searches.h"
#include "sitesearch/PowerSearchRules.h"
#include "sitesearch/RSearchThread.h"
#include "support/CodePage.h"
#include "support/Config.h"

namespace kelvane::cli {

int RunLinkFetch(const LinkRequest& request, Console& console) {
  std::optional<DetailAnswer> answer;
  WorkerHandlers handlers;
  handlers.OnSingleDetail = [&](std::unique_ptr<TThreadMessageData> payload) {
    answer = TakeDetailAnswer(std::move(payload));
  };
  ConsoleReceiver receiver(std::move(handlers));
  // A relative address, as the site's result pages write them, is taken
  // relative to the site.
  const std::u16string url =
      ResolveDetailUrl(FromUtf8(config::SiteRootUrl()), FromUtf8(request.DetailUrl));
  StartDetailFetch(url, std::make_unique<TSearchObj>(), receiver.Handle());
  // Anything but kDone means no answer arrived (a signal, the time limit, or the workers ending),
  // and WaitFailed chooses that status.
  const WaitResult waited = receiver.WaitUntil([&] { return answer.has_value(); });
  if (waited != WaitResult::kDone)
    return WaitFailed(waited, console);
  switch (const DetailOutcome outcome = Outcome(*answer)) {
    case DetailOutcome::kFound:
      console.Line(PlainField(answer->Link));
      return kFound;
    case DetailOutcome::kNoLink:
      console.Notice("详情页上没有电驴地址", "no ed2k link on the detail page");
      return kNothingFound;
    default:
      return LinkFailed(outcome, console);
  }
}

}  // namespace kelvane::cli
