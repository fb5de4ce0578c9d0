#include "sitesearch/RSearchThread.h"

#include <algorithm>
#include <charconv>

#include "core/UnitGlobalVars.h"
#include "sitesearch/SiteText.h"
#include "support/CodePage.h"
#include "support/Config.h"
#include "support/DailyLog.h"
#include "support/HttpClient.h"
#include "support/Lifetime.h"
#include "support/Regex.h"
#include "support/TextHelpers.h"
#include "wire/IndexSite.h"
#include "wire/ServiceRequests.h"

namespace kelvane {
namespace {

constexpr std::int32_t kMaxPages = 10;
// Code 2 carries this instead of the total when the results fill more pages
// than a search fetches.
constexpr std::intptr_t kManyResults = 100;

std::u16string FetchPage(HttpClient& client, const std::string& url, const std::string& root) {
  return FromUtf8(client.Get(url, root, std::string(wire::kSiteAgent)));
}

// The conversion's message. A number of any length may come from the page:
// the message quotes its start only.
std::string NotAnInteger(const std::string& text) {
  constexpr size_t kQuoted = 40;
  const std::string shown = text.size() <= kQuoted ? text
                                                   : text.substr(0, kQuoted) + "... (" +
                                                         std::to_string(text.size()) + " digits)";
  return "'" + shown + "' is not a valid integer value";
}

}  // namespace

// ---------------------------------------------------------------------------
// Page reading

bool SiteFoundNothing(std::u16string_view page, std::u16string_view siteRoot) {
  return page.find(wire::ZeroResultsLine()) != std::u16string_view::npos ||
         page.find(wire::RedirectScript(siteRoot)) != std::u16string_view::npos;
}

std::int32_t ReadTotalCount(std::u16string_view page) {
  static const Regex kDigit("\\d");
  const std::u16string countText =
      TextBetween(page, wire::kCountMark, wire::kCountTextStart, wire::kCountTextStop);
  // The count text travels through the code page on its way to the
  // expression, as the keywords do; digits come through unchanged.
  const std::string subject = ToUtf8(FromAnsi(ToAnsi(countText)));
  std::string digits;
  for (const std::string& match : kDigit.AllMatches(subject)) {
    digits += match;
  }
  std::int32_t total = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), total);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw std::runtime_error(NotAnInteger(digits));
  }
  return total;
}

// ---------------------------------------------------------------------------
// TZYHExtractPageThread

TZYHExtractPageThread::TZYHExtractPageThread() : TThread(true) {
  FreeOnTerminate = true;
}

void TZYHExtractPageThread::Execute() {
  try {
    Search();
  } catch (const std::exception& error) {
    Fail(error.what());
  } catch (...) {
    Fail("unknown error");
  }
}

void TZYHExtractPageThread::Report(std::intptr_t code, std::intptr_t value,
                                   MessagePayload payload) {
  SendMessage(FMainHandle, UM_THREADOVER, code, value, std::move(payload));
}

void TZYHExtractPageThread::Fail(const std::string& message) {
  // A stop asked for by the user is no failure: nothing is logged or told.
  if (IsStopped(FStop)) {
    return;
  }
  // A transfer cut off because the program is ending is not the site's
  // failure and is not logged.
  if (!TransfersAborted()) {
    try {
      WriteDailyLog(u"E1", ToAnsi(FromUtf8(message)));
    } catch (...) {
    }
  }
  Report(ThreadOverError, 0);
}

void TZYHExtractPageThread::Search() {
  HttpClient client;
  TStopAttachment attached(FStop, client);

  try {
    const std::u16string body =
        wire::UsageReportBody(FromUtf8(config::kAppName), wire::kPowerSearchReport);
    client.PostRaw(ToUtf8(UsageReportUrl), ToAnsi(body));
  } catch (...) {
    // The usage report never stands in the way of a search.
  }

  const std::string root = config::SiteRootUrl();
  const std::string search = wire::SearchAddress(root, FormEncode(ToUtf8(FromAnsi(FKeyWords))));
  const std::string countUrl = wire::CountRequestUrl(search);
  const std::u16string countPage = FetchPage(client, countUrl, root);
  if (SiteFoundNothing(countPage, FromUtf8(root))) {
    Report(ThreadOverNothing, 0);
    return;
  }

  std::int32_t total = 0;
  try {
    total = ReadTotalCount(countPage);
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string(error.what()) + " (result count of " + countUrl + ")");
  }
  const auto pages =
      static_cast<std::int32_t>((std::int64_t{total} + ResultsPerPage - 1) / ResultsPerPage);
  TotalResultCount = total;
  PageCount = pages;
  FPagesToFetch = std::min(pages, kMaxPages);
  Report(ThreadOverCount, pages <= kMaxPages ? total : kManyResults);

  const std::u16string keyWords = FromAnsi(FKeyWords);
  for (std::int32_t page = 1; page <= FPagesToFetch; ++page) {
    const std::string pageUrl = wire::PageRequestUrl(search, page);
    auto pageList = std::make_unique<TSearchObjList>();
    ExtractPageRecords(FetchPage(client, pageUrl, root), keyWords, FromUtf8(pageUrl), *pageList);
    auto data = std::make_unique<TThreadMessageData>();
    data->ResultObjects = std::move(pageList);
    Report(ThreadOverPage, 0, MessagePayload(std::move(data)));
  }
  Report(ThreadOverDone, 0);
}

// ---------------------------------------------------------------------------
// TZYHSearchDetailThread

TZYHSearchDetailThread::TZYHSearchDetailThread() : TThread(true) {
  FreeOnTerminate = true;
}

void TZYHSearchDetailThread::Execute() {
  try {
    Fetch();
  } catch (const std::exception& error) {
    if (IsStopped(FStop)) {
      return;
    }
    try {
      WriteDailyLog(u"E1", ToAnsi(FromUtf8(error.what())));
    } catch (...) {
    }
  } catch (...) {
    WriteDailyLog(u"E1", "unknown error");
  }
}

void TZYHSearchDetailThread::Fetch() {
  HttpClient client;
  std::string status;
  {
    TStopAttachment attached(FStop, client);
    try {
      status = FetchLink(client);
    } catch (...) {
      status = "E";
    }
  }
  client.Abort();
  if (IsStopped(FStop)) {
    return;  // stopped by the user: the window has put the panel back already
  }
  if (!FSearchObject) {
    FSearchObject = std::make_unique<TSearchObj>();
  }
  DoFinish(status, std::move(FSearchObject), FFromType);
}

std::string TZYHSearchDetailThread::FetchLink(HttpClient& client) {
  if (!FSearchObject) {
    throw std::runtime_error("no record to fill");
  }
  const std::u16string url = FromAnsi(FSearchUrl);
  const std::u16string scheme = UrlScheme(url);
  // Only web addresses are fetched: a page must not make us open anything else.
  if (scheme != u"http" && scheme != u"https") {
    throw HttpError("not an http or https address: " + ToUtf8(url));
  }
  const std::u16string page =
      FromUtf8(client.Get(ToUtf8(url), ToUtf8(FReferer), std::string(wire::kSiteAgent)));
  if (page.find(wire::kOverloadPage) != std::u16string::npos) {
    return "L";
  }
  FSearchObject->eMuleAddr =
      std::u16string(wire::kEd2kLinkPrefix) +
      TextBetween(page, wire::kDetailLinkMark, wire::kDetailLinkEnd, wire::kDetailLinkStop);
  return "";
}

void TZYHSearchDetailThread::DoFinish(const std::string& S, std::unique_ptr<TSearchObj> Obj,
                                      std::int32_t I) {
  FFinishStr = S;
  FFinishI = I;
  auto data = std::make_unique<TThreadMessageData>();
  data->ResultData = S;
  data->ResultObject = std::move(Obj);
  SendMessage(FMainHandle, UM_GETSINGLEDETAIL, I, 0, MessagePayload(std::move(data)));
}

}  // namespace kelvane
