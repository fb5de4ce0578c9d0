// The power-search workers: the result-page scraper and the detail-page
// fetcher. Both report to the window by message only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/UnitTypeDefs.h"
#include "support/Messaging.h"
#include "support/StopSignal.h"
#include "support/Threads.h"

namespace kelvane {

class HttpClient;

// Event types kept for callers that want them; the workers never call them.
using TOnLog = std::function<void(const std::string& S, int I)>;
using TOnFinish = std::function<void(const std::string& S, int I)>;
using TOnLogDetail = std::function<void(const std::string& S, TSearchObj* Obj, int I)>;
using TOnFinishDetail = std::function<void(const std::string& S, TSearchObj* Obj, int I)>;

// Reads the index site's result count and up to ten result pages and reports
// them with UM_THREADOVER. Created suspended; frees itself when done.
class TZYHExtractPageThread : public TThread {
 public:
  TZYHExtractPageThread();

  const TOnLog& OnLog() const { return FOnLog; }
  void SetOnLog(TOnLog value) { FOnLog = std::move(value); }
  const TOnFinish& OnFinish() const { return FOnFinish; }
  void SetOnFinish(TOnFinish value) { FOnFinish = std::move(value); }
  // The keywords in code page 936.
  const std::string& KeyWords() const { return FKeyWords; }
  void SetKeyWords(std::string value) { FKeyWords = std::move(value); }
  HWND MainHandle() const { return FMainHandle; }
  void SetMainHandle(HWND value) { FMainHandle = value; }
  // Stops the search: the running transfer is aborted, and the worker ends
  // without a log line or a further message.
  void SetStopSignal(std::shared_ptr<TStopSignal> value) { FStop = std::move(value); }

 protected:
  void Execute() override;

 private:
  void Search();
  void Report(std::intptr_t code, std::intptr_t value, MessagePayload payload = {});
  void Fail(const std::string& message);

  std::string FLogStr;
  std::string FFinishStr;
  std::int32_t FLogI = 0;
  std::int32_t FFinishI = 0;
  TOnFinish FOnFinish;
  TOnLog FOnLog;
  std::string FKeyWords;
  HWND FMainHandle = 0;
  // The pages this search fetches. Kept here, not read back from the
  // globals, which a second search running side by side overwrites.
  std::int32_t FPagesToFetch = 0;
  std::shared_ptr<TStopSignal> FStop;
};

// The size text of a result cell: the first size found in the span from
// StartPos (1-based) through the first "</table>", or without one the span's
// first kMaxSpanChars characters (SiteText.h).
void GetSizeText(std::int32_t StartPos, const std::u16string& Html, std::u16string& Result);

// Fetches one detail page and answers with UM_GETSINGLEDETAIL. Created
// suspended; frees itself when done.
class TZYHSearchDetailThread : public TThread {
 public:
  TZYHSearchDetailThread();

  void SetOnLog(TOnLogDetail value) { FOnLog = std::move(value); }
  void SetOnFinish(TOnFinishDetail value) { FOnFinish = std::move(value); }
  // The detail page address in code page 936.
  const std::string& SearchUrl() const { return FSearchUrl; }
  void SetSearchUrl(std::string value) { FSearchUrl = std::move(value); }
  const std::u16string& Referer() const { return FReferer; }
  void SetReferer(std::u16string value) { FReferer = std::move(value); }
  const std::u16string& KeyWords() const { return FKeyWords; }
  void SetKeyWords(std::u16string value) { FKeyWords = std::move(value); }
  HWND MainHandle() const { return FMainHandle; }
  void SetMainHandle(HWND value) { FMainHandle = value; }
  // The record that receives the link; it travels back to the window.
  void SetSearchObject(std::unique_ptr<TSearchObj> value) { FSearchObject = std::move(value); }
  std::int32_t FromType() const { return FFromType; }
  void SetFromType(std::int32_t value) { FFromType = value; }
  // Stops the fetch: the transfer is aborted, and the worker ends without a
  // log line or an answer.
  void SetStopSignal(std::shared_ptr<TStopSignal> value) { FStop = std::move(value); }

 protected:
  void Execute() override;

 private:
  void Fetch();
  std::string FetchLink(HttpClient& client);
  void DoFinish(const std::string& S, std::unique_ptr<TSearchObj> Obj, std::int32_t I);

  TSearchObj* FFinishObj = nullptr;  // not used by the fetch
  TSearchObj* FLogObj = nullptr;     // not used by the fetch
  std::string FLogStr;
  std::string FFinishStr;
  std::int32_t FLogI = 0;
  std::int32_t FFinishI = 0;
  std::string FSearchUrl;
  TOnFinishDetail FOnFinish;
  TOnLogDetail FOnLog;
  std::u16string FReferer;
  std::u16string FKeyWords;
  HWND FMainHandle = 0;
  std::unique_ptr<TSearchObj> FSearchObject;
  std::int32_t FFromType = 0;
  std::shared_ptr<TStopSignal> FStop;
};

// The address to fetch for a detail address scraped from a result page:
// ASCII blanks around it are dropped, then an address without a scheme is
// resolved against the result page's address and an absolute one is used
// unchanged. An empty address or a fragment alone ("#...") names no detail
// page: the result is empty, which the fetcher reports as "E" without a
// request.
std::u16string ResolveDetailUrl(const std::u16string& pageUrl, const std::u16string& detailUrl);

}  // namespace kelvane
