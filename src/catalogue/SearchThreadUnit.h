// The catalogue search worker: one form post to our search service, one
// answer message to the window.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/Messaging.h"
#include "support/StopSignal.h"
#include "support/Threads.h"

namespace kelvane {

// Payload of UM_RECEIVEMESSAGE: the service's whole answer, decoded as UTF-8.
struct TResult {
  std::u16string JsonString;
};

// The worker's keywords for what the user typed: every blank (U+0020)
// removed, all other characters kept. The lucky search sends none.
std::u16string CatalogueKeywords(std::u16string_view typed);

class TSearchThread : public TThread {
 public:
  // Makes a worker that starts at once and frees itself when done. The caller
  // keeps no reference to it; `stop`, when given, stops it: the post is
  // aborted and no answer is sent.
  static TSearchThread* Create(std::u16string _KeyWords, HWND _FormHandle,
                               std::shared_ptr<TStopSignal> stop = nullptr);

  TSearchThread(std::u16string _KeyWords, HWND _FormHandle,
                std::shared_ptr<TStopSignal> stop = nullptr);

 protected:
  void Execute() override;

 private:
  void SendResult(TResult result);

  std::u16string KeyWords;
  HWND FormHandle;
  std::shared_ptr<TStopSignal> Stop;
};

}  // namespace kelvane
