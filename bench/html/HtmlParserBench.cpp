// Throughput and memory of the HTML parser beside two peers: gumbo (a full
// HTML5 tree) and myhtml's tokenizer alone (no tree, a callback counting the
// tokens). Every parser reads the same UTF-8 bytes from memory and consumes
// its result; ours is timed from those bytes, UTF-16 decoding included.
//
// Inputs: synthetic result pages of about 30 KB, 300 KB and 3 MB, and the
// HTML pages that installed packages put under /usr/share/doc (found at run
// time). Rounds are interleaved; medians are reported. Peak memory is taken
// on the 3 MB result page, on the power search's path with it, and on a
// 1 MB page of Chinese text (where UTF-16 needs fewer units than UTF-8 bytes).
//
//   bench_html [ROUNDS]        (default 11)
#include <gumbo.h>
#include <malloc.h>
#include <myhtml/api.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SyntheticPage.h"
#include "core/UnitTypeDefs.h"
#include "html/HtmlParser.h"
#include "sitesearch/SiteText.h"
#include "support/CodePage.h"

// Heap accounting for our parser's peak memory: the C++ allocations of this
// (single-threaded) program, by usable size, while gCounting is on. It is
// off during the timed rounds: the peers allocate with malloc and would not
// pay for it.
namespace {
bool gCounting = false;
long long gLiveBytes = 0;
long long gPeakBytes = 0;

void Account(void* block, long long sign) {
  if (gCounting) {
    gLiveBytes += sign * static_cast<long long>(malloc_usable_size(block));
    gPeakBytes = std::max(gPeakBytes, gLiveBytes);
  }
}
}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  Account(block, 1);
  return block;
}
void operator delete(void* block) noexcept {
  if (block != nullptr) {
    Account(block, -1);
    std::free(block);
  }
}
void operator delete(void* block, std::size_t) noexcept {
  operator delete(block);
}

namespace {

namespace fs = std::filesystem;

// Process CPU time: the machine may be shared, and time spent waiting for a
// core would count against whichever parser happened to be running.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Input {
  std::string name;
  std::vector<std::string> pages;
  std::size_t bytes = 0;
};

// A parse of one page that also consumes what it made; returns a count so
// the work cannot be optimised away.
using Parser = std::function<std::size_t(const std::string&)>;

std::size_t ParseOurs(const std::string& page) {
  kelvane::TclHtmlParser parser;
  parser.Parse(kelvane::FromUtf8(page));
  std::size_t count = static_cast<std::size_t>(parser.Tags().Count());
  for (std::int32_t t = 0; t < parser.Tables().Count(); ++t) {
    count += static_cast<std::size_t>(parser.Tables().Items(t)->Rows().Count());
  }
  return count;
}

std::size_t CountGumboNodes(const GumboNode* node) {
  std::size_t count = 1;
  const GumboVector* children = nullptr;
  if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
    children = &node->v.element.children;
  } else if (node->type == GUMBO_NODE_DOCUMENT) {
    children = &node->v.document.children;
  }
  if (children != nullptr) {
    for (unsigned k = 0; k < children->length; ++k) {
      count += CountGumboNodes(static_cast<const GumboNode*>(children->data[k]));
    }
  }
  return count;
}

std::size_t ParseGumbo(const std::string& page) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
  std::size_t count = CountGumboNodes(output->document);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return count;
}

class MyhtmlTokenizer {
 public:
  MyhtmlTokenizer() {
    myhtml_ = myhtml_create();
    myhtml_init(myhtml_, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0);
    tree_ = myhtml_tree_create();
    myhtml_tree_init(tree_, myhtml_);
    myhtml_tree_parse_flags_set(tree_, MyHTML_TREE_PARSE_FLAGS_WITHOUT_BUILD_TREE);
    myhtml_callback_before_token_done_set(tree_, &MyhtmlTokenizer::OnToken, &tokens_);
  }
  ~MyhtmlTokenizer() {
    myhtml_tree_destroy(tree_);
    myhtml_destroy(myhtml_);
  }
  std::size_t Parse(const std::string& page) {
    tokens_ = 0;
    myhtml_parse(tree_, MyENCODING_UTF_8, page.data(), page.size());
    return tokens_;
  }

 private:
  static void* OnToken(myhtml_tree_t*, myhtml_token_node_t*, void* context) {
    ++*static_cast<std::size_t*>(context);
    return context;
  }

  myhtml_t* myhtml_;
  myhtml_tree_t* tree_;
  std::size_t tokens_ = 0;
};

std::vector<std::string> RealPages(std::size_t& bytes) {
  const fs::path root = "/usr/share/doc";
  constexpr std::size_t kMaxPages = 400;
  constexpr std::size_t kMaxBytes = 24 * 1024 * 1024;
  std::set<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator
           it(root, fs::directory_options::skip_permission_denied, error),
       end;
       it != end; it.increment(error)) {
    if (error) {
      break;
    }
    std::string extension = it->path().extension().string();
    if ((extension == ".html" || extension == ".htm") && it->is_regular_file(error)) {
      files.insert(fs::canonical(it->path(), error));
    }
  }
  std::vector<std::string> pages;
  bytes = 0;
  for (const fs::path& file : files) {
    if (pages.size() >= kMaxPages || bytes >= kMaxBytes) {
      break;
    }
    std::ifstream in(file, std::ios::binary);
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!page.empty()) {
      bytes += page.size();
      pages.push_back(std::move(page));
    }
  }
  return pages;
}

// Seconds for one pass over the input, repeated until at least `minimum`
// bytes were parsed; answers MB/s.
double Measure(const Input& input, const Parser& parser, std::size_t& sink) {
  constexpr std::size_t kMinimumBytes = 6 * 1024 * 1024;
  std::size_t repeat = std::max<std::size_t>(1, (kMinimumBytes + input.bytes - 1) / input.bytes);
  double start = CpuSeconds();
  for (std::size_t r = 0; r < repeat; ++r) {
    for (const std::string& page : input.pages) {
      sink += parser(page);
    }
  }
  double seconds = CpuSeconds() - start;
  return static_cast<double>(input.bytes * repeat) / (1024.0 * 1024.0) / seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Peak heap of one decode and parse, on a thread of its own: a thread keeps
// a few storage chunks for its next parse, and chunks kept from the timed
// rounds must not hide what a first parse takes.
long long PeakOfOneParse(const std::string& page) {
  std::thread([&page] {
    gLiveBytes = 0;
    gPeakBytes = 0;
    gCounting = true;
    ParseOurs(page);
    gCounting = false;
  }).join();
  return gPeakBytes;
}

// Peak heap of the path the power search takes with one page: the body
// decoded and handed to ExtractPageRecords, which parses it and cuts the
// records (kept, as the program keeps them).
long long PeakOfScraperPath(const std::string& page, std::size_t& records) {
  std::thread([&page, &records] {
    gLiveBytes = 0;
    gPeakBytes = 0;
    gCounting = true;
    kelvane::TSearchObjList list;
    kelvane::ExtractPageRecords(kelvane::FromUtf8(page), u"bench", u"http://site/s.php", list);
    records = list.Lock()->size();
    gCounting = false;
  }).join();
  return gPeakBytes;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;

  std::vector<Input> inputs;
  for (auto [name, size] : {std::pair<const char*, std::size_t>{"synthetic 30 KB", 30 * 1024},
                            {"synthetic 300 KB", 300 * 1024},
                            {"synthetic 3 MB", 3 * 1024 * 1024}}) {
    std::string page = kelvane::bench::SyntheticResultPage(size);
    inputs.push_back({name, {page}, page.size()});
  }
  Input real{"real pages", {}, 0};
  real.pages = RealPages(real.bytes);
  if (!real.pages.empty()) {
    real.name = "real pages (" + std::to_string(real.pages.size()) + " files under /usr/share/doc)";
    inputs.push_back(std::move(real));
  } else {
    std::printf("no HTML pages found under /usr/share/doc; real pages skipped\n");
  }

  MyhtmlTokenizer myhtml;
  const std::vector<std::pair<const char*, Parser>> parsers = {
      {"ours", ParseOurs},
      {"myhtml tokenizer", [&myhtml](const std::string& page) { return myhtml.Parse(page); }},
      {"gumbo", ParseGumbo}};

  // results[input][parser] = MB/s of every round
  std::vector<std::vector<std::vector<double>>> results(
      inputs.size(), std::vector<std::vector<double>>(parsers.size()));
  std::size_t sink = 0;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      for (std::size_t p = 0; p < parsers.size(); ++p) {
        results[i][p].push_back(Measure(inputs[i], parsers[p].second, sink));
      }
    }
  }

  std::printf(
      "median MB/s (process CPU time) of %d interleaved rounds; MB = 2^20 bytes of UTF-8 input\n",
      rounds);
  std::printf("%-52s %10s %10s %10s %12s %12s\n", "input", "ours", "myhtml", "gumbo", "ours/myhtml",
              "ours/gumbo");
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    double ours = Median(results[i][0]);
    double myhtmlRate = Median(results[i][1]);
    double gumbo = Median(results[i][2]);
    std::printf("%-52s %10.1f %10.1f %10.1f %11.2fx %11.2fx\n",
                (inputs[i].name + " " + std::to_string(inputs[i].bytes) + " B").c_str(), ours,
                myhtmlRate, gumbo, ours / myhtmlRate, ours / gumbo);
  }

  const Input& large = inputs[2];
  long long peak = PeakOfOneParse(large.pages.front());
  std::printf(
      "peak heap of one decode + parse of the %zu-byte page: %lld bytes = %.2f per input byte\n",
      large.bytes, peak, static_cast<double>(peak) / static_cast<double>(large.bytes));
  std::size_t records = 0;
  long long scraper = PeakOfScraperPath(large.pages.front(), records);
  std::printf(
      "peak heap of the scraper's path (decode, parse, %zu records) of that page: %lld bytes = "
      "%.2f per input byte\n",
      records, scraper, static_cast<double>(scraper) / static_cast<double>(large.bytes));
  const std::string chinese = kelvane::bench::SyntheticChinesePage(1024 * 1024);
  long long chinesePeak = PeakOfOneParse(chinese);
  std::printf(
      "peak heap of one decode + parse of a %zu-byte page of Chinese text: %lld bytes = %.2f per "
      "input byte\n",
      chinese.size(), chinesePeak,
      static_cast<double>(chinesePeak) / static_cast<double>(chinese.size()));
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
