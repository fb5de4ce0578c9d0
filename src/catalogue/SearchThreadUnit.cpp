#include "catalogue/SearchThreadUnit.h"

#include <chrono>

#include "core/UnitTypeDefs.h"
#include "support/CodePage.h"
#include "support/Config.h"
#include "support/HttpClient.h"
#include "wire/ServiceRequests.h"

namespace kelvane {
namespace {

// The service may be slow to search; the window waits as long as it takes.
constexpr HttpTimeouts kCatalogueTimeouts{std::chrono::milliseconds(200000),
                                          std::chrono::milliseconds(200000)};

}  // namespace

std::u16string CatalogueKeywords(std::u16string_view typed) {
  std::u16string keywords;
  keywords.reserve(typed.size());
  for (char16_t c : typed) {
    if (c != u' ') {
      keywords.push_back(c);
    }
  }
  return keywords;
}

TSearchThread* TSearchThread::Create(std::u16string _KeyWords, HWND _FormHandle,
                                     std::shared_ptr<TStopSignal> stop) {
  return TThread::Create<TSearchThread>(std::move(_KeyWords), _FormHandle, std::move(stop));
}

TSearchThread::TSearchThread(std::u16string _KeyWords, HWND _FormHandle,
                             std::shared_ptr<TStopSignal> stop)
    : TThread(false),
      KeyWords(std::move(_KeyWords)),
      FormHandle(_FormHandle),
      Stop(std::move(stop)) {
  FreeOnTerminate = true;
}

void TSearchThread::Execute() {
  std::string answer;
  try {
    HttpClient client(kCatalogueTimeouts);
    TStopAttachment attached(Stop, client);
    client.PostForm(wire::CatalogueSearchUrl(config::ServiceBaseUrl()),
                    wire::CatalogueSearchItems(KeyWords), answer);
  } catch (...) {
    // Whatever went wrong, the window gets its one answer: the empty text,
    // or the part of the body that arrived.
  }
  if (IsStopped(Stop)) {
    return;  // stopped by the user: nobody waits for an answer
  }
  TResult result;
  try {
    result.JsonString = FromUtf8(answer);
  } catch (...) {
  }
  // An answer may be 32 MiB: its bytes go before the text travels on.
  std::string().swap(answer);
  SendResult(std::move(result));
}

void TSearchThread::SendResult(TResult result) {
  // The text is handed over, not copied.
  auto record = std::make_unique<TResult>(std::move(result));
  SendMessage(FormHandle, UM_RECEIVEMESSAGE, 0, 0, MessagePayload(std::move(record)));
}

}  // namespace kelvane
