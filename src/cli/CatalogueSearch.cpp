#include <optional>
#include <string>

#include "ConsoleReceiver.h"
#include "ExitStatus.h"
#include "Interrupts.h"
#include "Outcomes.h"
#include "ResultText.h"
#include "Searches.h"
#include "catalogue/SearchThreadUnit.h"
#include "wire/CatalogueAnswer.h"

namespace kelvane::cli {
namespace {

int PrintAnswer(const std::u16string& json, bool asJson, Console& console) {
  // Each result is printed as it is read, so that no list of every result is
  // kept beside the answer text; nothing is printed unless the whole answer
  // is readable.
  int printed = 0;
  const bool readable =
      wire::ForEachCatalogueItem(json, [&](std::optional<wire::CatalogueItem> item) {
        if (!item || Interrupted())
          return;  // an element that is not an object carries no resource
        console.Line(asJson ? CatalogueJson(*item) : CatalogueLine(*item));
        ++printed;
      });
  // The worker hands over an empty text when the service could not be
  // reached or refused the request; the service itself always answers with
  // an array, so anything else is a failure, not an empty result.
  if (Interrupted())
    return EndEarly(console);
  if (!readable) {
    return SearchFailed(console, "搜索服务无法访问或应答无效",
                        "the search service could not be reached or gave no valid answer");
  }
  return printed > 0 ? kFound : NothingFound(console);
}

}  // namespace

int RunCatalogueSearch(const SearchRequest& request, Console& console) {
  const std::u16string keywords =
      request.Lucky ? std::u16string() : CatalogueKeywords(JoinWords(request.Words));
  std::optional<std::u16string> answer;
  WorkerHandlers handlers;
  handlers.OnCatalogueAnswer = [&](std::unique_ptr<TResult> result) {
    answer = result ? std::move(result->JsonString) : std::u16string();
  };
  ConsoleReceiver receiver(std::move(handlers));
  TSearchThread::Create(keywords, receiver.Handle());
  const WaitResult waited = receiver.WaitUntil([&] { return answer.has_value(); });
  if (waited != WaitResult::kDone)
    return WaitFailed(waited, console);
  return PrintAnswer(*answer, request.Json, console);
}

}  // namespace kelvane::cli
