// A full ten-page power search against the local fixture site: usage report,
// count request, ten result pages, parsing and record building, as the real
// scraper does it. Reports the time of a whole search and the share of it
// spent parsing pages and building records.
//
//   powersearch_bench [searches]     (default 20)
//   powersearch_bench --pages        large and hostile single pages
//
// The second form times single pages that a hostile or careless site could
// send (a huge count cell, result tables of thousands of cells without a size
// text), each in a child process bounded to 60 s and 4 GB, and reports its
// time, peak resident memory and the characters kept as size texts.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CatalogueService.h"
#include "IndexSite.h"
#include "MessageSink.h"
#include "core/UnitGlobalVars.h"
#include "html/HtmlParser.h"
#include "sitesearch/RSearchThread.h"
#include "sitesearch/SiteText.h"
#include "support/CodePage.h"
#include "support/HttpClient.h"
#include "wire/IndexSite.h"

namespace kelvane {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kPages = 10;
constexpr int kRecordsPerPage = 10;

// What surrounds the result table on a real index page: navigation, a side
// table, scripts and a footer, about 30 KB.
std::string Filler() {
  std::string html = "<div id=\"nav\"><ul>";
  for (int i = 0; i < 60; ++i) {
    html += "<li><a href=\"/c/" + std::to_string(i) + "\" title=\"分类" + std::to_string(i) +
            "\">分类" + std::to_string(i) + "</a></li>";
  }
  html += "</ul></div>\n<table class=\"side\" width=\"200\">";
  for (int i = 0; i < 40; ++i) {
    html += "<tr><td class=\"hot\"><a href=\"/s.php?w=hot" + std::to_string(i) + "\">热门搜索 " +
            std::to_string(i) + "</a></td><td>" + std::to_string(i * 37) + "</td></tr>\n";
  }
  html += "</table>\n<script type=\"text/javascript\">\n";
  for (int i = 0; i < 80; ++i) {
    html += "var v" + std::to_string(i) + " = document.getElementById('x" + std::to_string(i) +
            "'); if (v" + std::to_string(i) + ") { v" + std::to_string(i) +
            ".style.display = 'none'; }\n";
  }
  html += "</script>\n<!-- footer -->\n<div id=\"foot\"><p>版权所有 &copy; 2011</p></div>\n";
  return html;
}

std::string PageHtml(const fixtures::SitePage& records) {
  std::string html = fixtures::ResultPageHtml(records, fixtures::CountText(kPages * 10));
  const size_t body = html.find("<body>") + 6;
  html.insert(body, Filler());
  html.insert(html.rfind("</body>"), Filler());
  return html;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One whole search by the real worker; checks what it delivered.
double TimeSearch(fixtures::MessageSink& sink) {
  const auto start = Clock::now();
  // The search ends for the window when its end code arrives.
  Clock::time_point ended;
  sink.OnMessage([&ended](TMessage& message) {
    if (message.WParam == ThreadOverDone) {
      ended = Clock::now();
    }
  });
  auto* worker = TThread::Create<TZYHExtractPageThread>();
  worker->SetKeyWords(ToAnsi(u"电驴 bench"));
  worker->SetMainHandle(sink.Handle());
  worker->Start();
  if (!sink.WaitForWorkers(std::chrono::seconds(60))) {
    std::fprintf(stderr, "search did not end\n");
    std::exit(1);
  }
  const double elapsed = Millis(ended - start).count();
  size_t records = 0;
  for (TMessage& message : sink.Messages()) {
    if (message.WParam == ThreadOverPage) {
      records += message.Payload.Take<TThreadMessageData>()->ResultObjects->Count();
    }
  }
  if (sink.Messages().size() != kPages + 2 || records != kPages * kRecordsPerPage) {
    std::fprintf(stderr, "unexpected search result: %zu messages, %zu records\n",
                 sink.Messages().size(), records);
    std::exit(1);
  }
  sink.Messages().clear();
  return elapsed;
}

// ---------------------------------------------------------------------------
// Large single pages

std::u16string CountPage(size_t digits) {
  return u"<html><body><table><tr><td align=\"right\" nowrap "
         u"style=\"padding-right:10px\">找到" +
         std::u16string(digits, u'9') + u"个资源，用时0秒</td></tr></table></body></html>";
}

// One result table of `rows` rows made by `row(i)`.
template <typename Row>
std::u16string TablePage(int rows, Row row) {
  std::u16string html = u"<html><body><table width=\"100%\"><tr><td>x</td></tr></table>\n<" +
                        std::u16string(wire::kResultTableSource) + u">\n";
  for (int i = 0; i < rows; ++i) {
    html += row(i);
  }
  return html + u"</table>\n</body></html>";
}

std::u16string Number(int i) {
  return FromUtf8(std::to_string(i));
}

struct PageCase {
  const char* name;
  std::function<std::u16string()> make;
  bool count = false;  // read the count instead of the records
};

// Runs one case in a child bounded to 60 s of CPU and 4 GB of address space.
void RunBounded(const PageCase& c) {
  const std::u16string page = c.make();
  std::fflush(stdout);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    std::exit(1);
  }
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    rlimit cpu{60, 60};
    ::setrlimit(RLIMIT_CPU, &cpu);
    rlimit memory{4ull << 30, 4ull << 30};
    ::setrlimit(RLIMIT_AS, &memory);
    unsigned long long kept = 0;
    size_t records = 0;
    try {
      if (c.count) {
        try {
          kept = static_cast<unsigned long long>(ReadTotalCount(page));
        } catch (const std::exception&) {
        }
      } else {
        TSearchObjList list;
        ExtractPageRecords(std::u16string(page), u"bench", u"http://site/s.php", list);
        auto items = list.Lock();
        records = items->size();
        for (TSearchObj* record : *items) {
          kept += record->Size.size();
        }
      }
    } catch (const std::bad_alloc&) {
      ::_exit(3);
    }
    const std::string line = std::to_string(records) + " " + std::to_string(kept);
    [[maybe_unused]] auto written = ::write(pipeFds[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  const double seconds = Millis(Clock::now() - start).count() / 1000.0;
  char buffer[128] = {};
  [[maybe_unused]] auto got = ::read(pipeFds[0], buffer, sizeof buffer - 1);
  ::close(pipeFds[0]);
  const double pageKiB = static_cast<double>(ToUtf8(page).size()) / 1024.0;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    unsigned long long records = 0;
    unsigned long long kept = 0;
    std::sscanf(buffer, "%llu %llu", &records, &kept);
    std::printf("  %-44s %8.1f KiB %9.3f s %9.1f MB peak  %6llu records  %12llu size chars\n",
                c.name, pageKiB, seconds, static_cast<double>(usage.ru_maxrss) / 1024.0, records,
                c.count ? 0ull : kept);
  } else {
    std::printf("  %-44s %8.1f KiB  cut: %s after %.1f s, %.1f MB peak\n", c.name, pageKiB,
                WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU ? "> 60 s CPU"
                                                                   : "memory cap 4 GB or crash",
                seconds, static_cast<double>(usage.ru_maxrss) / 1024.0);
  }
  std::fflush(stdout);
}

int LargePages() {
  const std::u16string emptyCell = u"<tr><td></td></tr>\n";
  auto linkRow = [](int i) {
    return u"<tr><td><a href=\"/d/" + Number(i) + u".html\">资源" + Number(i) + u"</a></td></tr>\n";
  };
  auto sizedRow = [](int i) {
    return u"<tr><td><a href=\"/d/" + Number(i) + u".html\">资源" + Number(i) +
           u"</a><br>文件大小：" + Number(i % 1000) + u".5 MB</td></tr>\n";
  };
  const PageCase cases[] = {
      {"count cell of 400 KB of digits", [] { return CountPage(400 * 1024); }, true},
      {"one table of 16,000 empty cells",
       [&] { return TablePage(16000, [&](int) { return emptyCell; }); }},
      {"2,000 rows without a size text", [&] { return TablePage(2000, linkRow); }},
      {"10,000 rows without a size text", [&] { return TablePage(10000, linkRow); }},
      {"5,000 rows with a size text each", [&] { return TablePage(5000, sizedRow); }},
  };
  std::printf("large single pages (wall time, peak resident memory of the child)\n");
  for (const PageCase& c : cases) {
    RunBounded(c);
  }
  return 0;
}

}  // namespace
}  // namespace kelvane

int main(int argc, char** argv) {
  using namespace kelvane;
  if (argc > 1 && std::string(argv[1]) == "--pages") {
    return LargePages();
  }
  const int searches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

  // The fixtures are reached directly, whatever proxy the environment names.
  ::setenv("no_proxy", "127.0.0.1", 1);
  fixtures::CatalogueService service;
  fixtures::IndexSite site;
  UsageReportUrl = FromUtf8(service.UsageUrl());
  ::setenv("KELVANE_SITE_URL", site.Root().c_str(), 1);

  const auto pages = fixtures::MakePages(kPages, kRecordsPerPage);
  std::vector<std::u16string> texts;
  for (int p = 0; p < kPages; ++p) {
    texts.push_back(FromUtf8(PageHtml(pages[p])));
    site.SetPageHtml(p + 1, PageHtml(pages[p]));
  }
  site.SetPageHtml(0, PageHtml(pages[0]));

  fixtures::MessageSink sink;
  TimeSearch(sink);  // warm-up: connections, code page converter, page cache
  std::vector<double> searchTimes;
  for (int i = 0; i < searches; ++i) {
    searchTimes.push_back(TimeSearch(sink));
  }

  // The same ten pages without the network: parse alone, and parse plus
  // record building as the scraper does it.
  std::vector<double> parseTimes;
  std::vector<double> extractTimes;
  for (int i = 0; i < searches; ++i) {
    auto start = Clock::now();
    for (const std::u16string& text : texts) {
      TclHtmlParser parser;
      parser.Parse(text);
    }
    parseTimes.push_back(Millis(Clock::now() - start).count());
    start = Clock::now();
    for (const std::u16string& text : texts) {
      TSearchObjList list;
      ExtractPageRecords(std::u16string(text), u"电驴 bench", u"http://site/s.php", list);
    }
    extractTimes.push_back(Millis(Clock::now() - start).count());
  }

  // The requests alone, on one client as the scraper makes them.
  std::vector<double> fetchTimes;
  for (int i = 0; i < searches; ++i) {
    HttpClient client;
    const auto start = Clock::now();
    client.PostRaw(service.UsageUrl(), "AppName=FuZQ==S2Vsdm&TongjiType===MQ");
    for (int p = 0; p <= kPages; ++p) {
      const std::string page = p == 0 ? "" : "&page=" + std::to_string(p);
      client.Get(site.Root() + "s.php?w=x&order=0" + page, site.Root(),
                 std::string(wire::kSiteAgent));
    }
    fetchTimes.push_back(Millis(Clock::now() - start).count());
  }

  size_t bytes = 0;
  for (const std::u16string& text : texts) {
    bytes += ToUtf8(text).size();
  }
  const double search = Median(searchTimes);
  const double parse = Median(parseTimes);
  const double extract = Median(extractTimes);
  const double fetch = Median(fetchTimes);
  std::printf("power search, %d pages of %d records, %.1f KB per page, %d searches (medians)\n",
              kPages, kRecordsPerPage, bytes / 1024.0 / kPages, searches);
  std::printf("  whole search (12 requests, parse, records, messages): %8.2f ms\n", search);
  std::printf("  requests alone (12 on one client):                     %8.2f ms\n", fetch);
  std::printf("  parse of the 10 pages:                                 %8.2f ms\n", parse);
  std::printf("  parse and record building of the 10 pages:             %8.2f ms\n", extract);
  std::printf("  parse share of the search:                             %8.1f %%\n",
              100.0 * parse / search);
  std::printf("  parse and records share of the search:                 %8.1f %%\n",
              100.0 * extract / search);
  return 0;
}
