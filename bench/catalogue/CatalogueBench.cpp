// The window's cost of a search's results: the time from the answer's
// message to the first panels on screen with the buttons back, the time
// until the window is drawn, the memory above the empty window, and how long
// the window takes to go (Ctrl+Q) with those results in it. The results
// travel the real way: a worker thread sends them and waits while the
// window handles them.
//   catalogue_bench catalogue RESULTS [RUNS]   a catalogue answer of RESULTS resources
//   catalogue_bench power RESULTS [RUNS]       one power-search page of RESULTS rows
//   catalogue_bench body MIB [name|link]       one catalogue answer of MIB mebibytes
//                                              (one long name or link): peak memory per
//                                              body byte
// Each case runs in a process of its own, so that memory figures are its own.
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/MainFormUnit.h"
#include "app/kit/Application.h"
#include "app/kit/SkinMessage.h"
#include "catalogue/SearchThreadUnit.h"
#include "core/UnitTypeDefs.h"
#include "support/CodePage.h"
#include "support/Messaging.h"

namespace {

using Clock = std::chrono::steady_clock;

// The results the window holds; older builds built every panel at once.
int ResultsIn(kelvane::TMainForm& form) {
#ifdef KELVANE_BENCH_EAGER_WINDOW
  return static_cast<int>(form.ItemList().size());
#else
  return form.ResultCount();
#endif
}

// Resident and peak resident memory of this process, in KiB.
long StatusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) {
      return std::atol(line.c_str() + length + 1);
    }
  }
  return -1;
}
long RssKib() {
  return StatusKib("VmRSS");
}
long PeakKib() {
  return StatusKib("VmHWM");
}
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::u16string CatalogueAnswer(int results) {
  std::u16string json = u"[";
  for (int i = 0; i < results; ++i) {
    const std::u16string n = QString::number(i).toStdU16String();
    json += (i == 0 ? u"" : u",");
    json += u"{\"DIT_NAME\":\"纪录片 Documentary 第" + n + u"集 1080p\",";
    json += u"\"DIT_ED2K\":\"ed2k://|file|Documentary." + n +
            u".1080p.mkv|1468006400|0123456789ABCDEF0123456789ABCDEF|/\",";
    json += u"\"DIT_SIZE\":\"" + QString::number(1000000LL * (i + 1)).toStdU16String() + u"\"}";
  }
  return json + u"]";
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Runs `send` on a worker thread and turns the GUI loop until it returns;
// the milliseconds that took.
double SendFromWorker(const std::function<void()>& send) {
  std::atomic<bool> returned{false};
  const Clock::time_point start = Clock::now();
  std::thread worker([&] {
    send();
    returned = true;
  });
  while (!returned) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  const double ms = Ms(Clock::now() - start);
  worker.join();
  return ms;
}

double DrawMs(kelvane::TMainForm& form) {
  const Clock::time_point start = Clock::now();
  form.repaint();
  QCoreApplication::processEvents();
  return Ms(Clock::now() - start);
}

struct Run {
  double shown;  // every message handled: first panels shown, buttons back
  double drawn;  // and the window drawn with them
};

Run CatalogueRun(kelvane::TMainForm& form, const std::u16string& json) {
  auto result = std::make_unique<kelvane::TResult>();
  result->JsonString = json;  // the worker's text, made before the clock starts
  const double shown = SendFromWorker([&] {
    kelvane::SendMessage(form.Handle(), kelvane::UM_RECEIVEMESSAGE, 0, 0,
                         kelvane::MessagePayload(std::move(result)));
  });
  return {shown, shown + DrawMs(form)};
}

Run PowerRun(kelvane::TMainForm& form,
             const std::vector<std::unique_ptr<kelvane::TSearchObj>>& records) {
  form.Main_ScrollBox->hide();  // as a power search starts
  const double shown = SendFromWorker([&] {
    using namespace kelvane;
    SendMessage(form.Handle(), UM_THREADOVER, ThreadOverCount, 10);
    auto page = std::make_unique<TThreadMessageData>();
    page->ResultObjects = std::make_unique<TSearchObjList>();
    for (const auto& record : records) {
      page->ResultObjects->Add(record.get());
    }
    SendMessage(form.Handle(), UM_THREADOVER, ThreadOverPage, 0, MessagePayload(std::move(page)));
    SendMessage(form.Handle(), UM_THREADOVER, ThreadOverDone, 0);
  });
  return {shown, shown + DrawMs(form)};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Closes the window as Ctrl+Q does and ends the program's side of it; the
// milliseconds until the window is gone.
double CloseMs(kelvane::TMainForm* form) {
  const Clock::time_point start = Clock::now();
  QTest::keyClick(form, Qt::Key_Q, Qt::ControlModifier);
  QCoreApplication::processEvents();
  delete form;
  QCoreApplication::processEvents();
  return Ms(Clock::now() - start);
}

int Usage() {
  std::fprintf(stderr,
               "usage: catalogue_bench catalogue|power RESULTS [RUNS]\n"
               "       catalogue_bench body MIB [name|link]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (argc < 3) {
    return Usage();
  }
  const std::string kind = argv[1];
  const int amount = std::atoi(argv[2]);
  const int runs = argc > 3 && kind != "body" ? std::atoi(argv[3]) : 3;
  if ((kind != "catalogue" && kind != "power" && kind != "body") || amount <= 0 || runs <= 0) {
    return Usage();
  }
  kelvane::kit::TApplication application(argc, argv);
  kelvane::kit::TSkinMessage::SetNoticeSink([](const QString&, const QString&) {});
  auto* form = new kelvane::TMainForm();
  form->show();
  if (!QTest::qWaitForWindowExposed(form)) {
    return 1;
  }
  QTest::qWait(50);

  if (kind == "body") {
    // One resource whose name (or link) fills the body. Counted from the
    // empty window: the body's bytes as the worker has them, the text it
    // makes of them and sends, and everything the window makes of it (the
    // reading, the records it keeps, the panel), all in this one process.
    const bool link = argc > 3 && std::strcmp(argv[3], "link") == 0;
    const size_t bytes = static_cast<size_t>(amount) << 20;
    const long base = RssKib();
    ResetPeak();
    std::string body = link ? R"([{"DIT_NAME":"x","DIT_ED2K":")" : R"([{"DIT_NAME":")";
    const std::string rest = link ? R"(","DIT_SIZE":"1"}])"
                                  : R"(","DIT_ED2K":"ed2k://|file|x|1|A|/","DIT_SIZE":"1"}])";
    body.append(bytes - body.size() - rest.size(), 'n');
    body += rest;
    const double shown = SendFromWorker([&] {
      // What the catalogue worker does with an answer's bytes.
      auto result = std::make_unique<kelvane::TResult>();
      result->JsonString = kelvane::FromUtf8(body);
      std::string().swap(body);
      kelvane::SendMessage(form->Handle(), kelvane::UM_RECEIVEMESSAGE, 0, 0,
                           kelvane::MessagePayload(std::move(result)));
    });
    const double drawn = shown + DrawMs(*form);
    const long peak = PeakKib() - base;
    const long held = RssKib() - base;
    std::printf(
        "body %d MiB (long %s): shown %.1f ms, drawn %.1f ms; peak above the empty window "
        "(body bytes, UTF-16 text, reading, records, panel): %ld MiB = %.2f x body; held "
        "after: %ld MiB; %d result(s)\n",
        amount, link ? "link" : "name", shown, drawn, peak / 1024,
        static_cast<double>(peak) * 1024 / bytes, held / 1024, ResultsIn(*form));
    std::printf("close (Ctrl+Q): %.1f ms\n", CloseMs(form));
    return 0;
  }

  std::u16string json;
  std::vector<std::unique_ptr<kelvane::TSearchObj>> records;
  if (kind == "catalogue") {
    json = CatalogueAnswer(amount);
  } else {
    for (int i = 0; i < amount; ++i) {
      auto record = std::make_unique<kelvane::TSearchObj>();
      const std::u16string n = QString::number(i).toStdU16String();
      record->Caption = u"纪录片 Documentary 第" + n + u"集 1080p";
      record->Size = u"文件大小：1,023.9 MB";
      record->Referer = u"http://site.test/s.php?w=x&order=0&page=1";
      record->SearchUrl = u"/detail/" + n + u".html";
      records.push_back(std::move(record));
    }
  }
  const long base = RssKib();
  std::vector<double> shown;
  std::vector<double> drawn;
  long rss = 0;
  for (int i = 0; i < runs; ++i) {
    form->ClearData();
    QCoreApplication::processEvents();
    const Run run = kind == "catalogue" ? CatalogueRun(*form, json) : PowerRun(*form, records);
    shown.push_back(run.shown);
    drawn.push_back(run.drawn);
    rss = std::max(rss, RssKib() - base);
    if (ResultsIn(*form) != amount) {
      std::fprintf(stderr, "expected %d results, got %d\n", amount, ResultsIn(*form));
      return 1;
    }
    std::printf("run %d: shown %.1f ms, drawn %.1f ms\n", i + 1, run.shown, run.drawn);
    std::fflush(stdout);
  }
  std::printf("%s %d: median of %d runs: shown %.1f ms, drawn %.1f ms; +%ld MiB resident\n",
              kind.c_str(), amount, runs, Median(shown), Median(drawn), rss / 1024);
  std::printf("close (Ctrl+Q): %.1f ms\n", CloseMs(form));
  return 0;
}
