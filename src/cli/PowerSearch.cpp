/*
 * Runs a power search on a page scraper thread and reports its results. The scraper's messages
 * reach OnThreadOver through the receiver. Each page's records are copied into records_ and,
 * without --links, printed at once. A count message sets the page total, and a done, error or
 * nothing code ends the wait in Run. With --links, FetchLinks then fetches each result's detail
 * page in turn through the same receiver and prints the result with its link.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ConsoleReceiver.h"
#include "DetailFetch.h"
#include "ExitStatus.h"
#include "Interrupts.h"
#include "Outcomes.h"
#include "ResultText.h"
#include "Searches.h"
#include "core/UnitGlobalVars.h"
#include "sitesearch/PowerSearchRules.h"
#include "sitesearch/RSearchThread.h"

namespace kelvane::cli {
namespace {

class PowerSearch {
 public:
  // Handlers() captures this; receiver_ is declared last, so every field its handlers write
  // already exists when it is built.
  PowerSearch(const SearchRequest& request, Console& console)
      : request_(request), console_(console), receiver_(Handlers()) {}

  int Run() {
    auto* scraper = TThread::Create<TZYHExtractPageThread>();
    scraper->SetKeyWords(PowerKeywords(JoinWords(request_.Words)));
    scraper->SetMainHandle(receiver_.Handle());
    scraper->Start();
    // Page and count messages are handled while this waits; only an end code stops it.
    const WaitResult waited = receiver_.WaitUntil([this] { return end_code_.has_value(); });
    if (waited != WaitResult::kDone)
      return WaitFailed(waited, console_);
    console_.EndProgress();
    switch (*end_code_) {
      case ThreadOverDone:
        // A normal end with no records reads as nothing found, like ThreadOverNothing; any other
        // code, such as ThreadOverError, is a failed search.
        if (records_.empty())
          return NothingFound(console_);
        // With --links nothing was printed while reading, so FetchLinks prints every result.
        return request_.Links ? FetchLinks() : kFound;
      case ThreadOverNothing:
        return NothingFound(console_);
      default:
        return SearchFailed(console_, "索引站点无法访问或应答无效",
                            "the index site could not be reached or gave an unexpected answer");
    }
  }

 private:
  WorkerHandlers Handlers() {
    WorkerHandlers handlers;
    handlers.OnThreadOver = [this](std::intptr_t code, std::intptr_t lparam,
                                   std::unique_ptr<TThreadMessageData> page) {
      OnThreadOver(code, lparam, std::move(page));
    };
    handlers.OnSingleDetail = [this](std::unique_ptr<TThreadMessageData> payload) {
      detail_ = TakeDetailAnswer(std::move(payload));
    };
    return handlers;
  }

  void OnThreadOver(std::intptr_t code, std::intptr_t lparam,
                    std::unique_ptr<TThreadMessageData> page) {
    switch (code) {
      case ThreadOverPage:
        // A page message without a list is not counted as a page read.
        if (page && page->ResultObjects)
          TakePage(*page->ResultObjects);
        break;
      // Rounded up: a count of one more than a multiple of ResultsPerPage adds a whole page; a
      // negative count gives 0 pages.
      case ThreadOverCount:
        // The count, or 100 for more than ten pages: the site is read ten
        // pages deep at most.
        pages_to_fetch_ = static_cast<int>(
            (std::clamp<std::intptr_t>(lparam, 0, 100) + ResultsPerPage - 1) / ResultsPerPage);
        ShowPageProgress();
        break;
      case ThreadOverDone:
      case ThreadOverError:
      case ThreadOverNothing:
        end_code_ = code;
        break;
      default:
        break;
    }
  }

  // The page list only refers to the records; they stay in ResultList.
  void TakePage(TSearchObjList& list) {
    // Counted before the records are made, so ToRecord stamps each with its 1-based page.
    ++pages_read_;
    const size_t first = records_.size();
    {
      // The lock covers only the copy; records_ holds its own strings, so later reads need no
      // lock.
      auto items = list.Lock();
      for (const TSearchObj* item : *items) {
        if (item != nullptr)
          records_.push_back(ToRecord(*item));
      }
    }
    // Printed after the list's lock is released: writing may block on a
    // slow reader of the pipe.
    if (!request_.Links) {
      // Printing stops partway through a page once the run is to end early.
      for (size_t i = first; i < records_.size() && !Interrupted(); ++i)
        PrintRecord(records_[i]);
    }
    ShowPageProgress();
  }

  PowerRecord ToRecord(const TSearchObj& item) const {
    PowerRecord record;
    record.Name = item.Caption;
    record.Size = ShownSizeText(item.Size);
    // A cell without a link has no detail page; resolving the empty address
    // would name the result page itself.
    if (!item.SearchUrl.empty())
      record.Detail = ResolveDetailUrl(item.Referer, item.SearchUrl);
    record.Page = pages_read_;
    return record;
  }

  void PrintRecord(const PowerRecord& record) {
    // Without links, the resolved detail address fills the address field (empty for a cell without
    // a link).
    console_.Line(request_.Json ? PowerJson(record) : PowerLine(record, record.Detail));
  }

  void PrintRecordWithLink(const PowerRecord& record, const std::u16string& link) {
    console_.Line(request_.Json ? PowerJsonWithLink(record, link) : PowerLine(record, link));
  }

  void ShowPageProgress() {
    console_.Progress("正在读取结果页 " + std::to_string(pages_read_) + "/" +
                      std::to_string(pages_to_fetch_) + " (reading result pages: " +
                      std::to_string(pages_read_) + " of " + std::to_string(pages_to_fetch_) + ")");
  }

  void ShowLinkProgress(size_t done) {
    console_.Progress("正在获取下载地址 " + std::to_string(done) + "/" +
                      std::to_string(records_.size()) + " (fetching links: " +
                      std::to_string(done) + " of " + std::to_string(records_.size()) + ")");
  }

  // One fetch after another, as a user would press the buttons: the site
  // answers a burst of requests with its overload page.
  int FetchLinks() {
    ShowLinkProgress(0);
    for (size_t i = 0; i < records_.size(); ++i) {
      std::u16string link;
      // A record without a detail address is printed with an empty link and starts no fetch.
      if (!records_[i].Detail.empty()) {
        // Cleared so that the wait below only ends on this fetch's answer.
        detail_.reset();
        StartDetailFetch(records_[i].Detail, std::make_unique<TSearchObj>(), receiver_.Handle());
        const WaitResult waited = receiver_.WaitUntil([this] { return detail_.has_value(); });
        if (waited != WaitResult::kDone)
          return WaitFailed(waited, console_);
        const DetailOutcome outcome = Outcome(*detail_);
        // A failure or overload page ends the whole loop with LinkFailed's status; lines already
        // printed stay. kNoLink prints the record with an empty link.
        if (outcome == DetailOutcome::kFailed || outcome == DetailOutcome::kOverloaded) {
          return LinkFailed(outcome, console_);
        }
        if (outcome == DetailOutcome::kFound)
          link = detail_->Link;
      }
      PrintRecordWithLink(records_[i], link);
      ShowLinkProgress(i + 1);
    }
    console_.EndProgress();
    return kFound;
  }

  const SearchRequest& request_;
  Console& console_;
  std::vector<PowerRecord> records_;
  int pages_to_fetch_ = 0;
  int pages_read_ = 0;
  std::optional<std::intptr_t> end_code_;
  std::optional<DetailAnswer> detail_;
  ConsoleReceiver receiver_;  // last: unregistered first, before the state it fills
};

}  // namespace

// The search object lives only for this call; request and console are held by reference and
// outlast it.
int RunPowerSearch(const SearchRequest& request, Console& console) {
  return PowerSearch(request, console).Run();
}

}  // namespace kelvane::cli
