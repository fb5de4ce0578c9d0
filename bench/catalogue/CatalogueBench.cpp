// Time from the catalogue answer's message to its panels on screen, for an
// answer of 1,000 resources. The answer travels the real way: a worker
// thread sends it and waits while the window builds the panels.
//   catalogue_bench [RESULTS] [RUNS]
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "app/MainFormUnit.h"
#include "app/kit/Application.h"
#include "app/kit/SkinMessage.h"
#include "catalogue/SearchThreadUnit.h"
#include "core/UnitTypeDefs.h"
#include "support/Messaging.h"

namespace {

using Clock = std::chrono::steady_clock;

std::u16string Answer(int results) {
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

struct Run {
  double handled;  // the sender is released: every panel is built and the area shown
  double painted;  // and the window has been drawn with them
};

Run Measure(kelvane::TMainForm& form, const std::u16string& json) {
  form.ClearData();
  QCoreApplication::processEvents();
  std::atomic<bool> returned{false};
  const Clock::time_point start = Clock::now();
  std::thread worker([&] {
    auto result = std::make_unique<kelvane::TResult>();
    result->JsonString = json;
    kelvane::SendMessage(form.Handle(), kelvane::UM_RECEIVEMESSAGE, 0, 0,
                         kelvane::MessagePayload(std::move(result)));
    returned = true;
  });
  while (!returned) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  const Clock::time_point handled = Clock::now();
  worker.join();
  form.repaint();
  QCoreApplication::processEvents();
  return {Ms(handled - start), Ms(Clock::now() - start)};
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int results = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  kelvane::kit::TApplication application(argc, argv);
  kelvane::kit::TSkinMessage::SetNoticeSink([](const QString&, const QString&) {});
  kelvane::TMainForm form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) {
    return 1;
  }
  const std::u16string json = Answer(results);
  std::vector<Run> all;
  for (int i = 0; i < runs; ++i) {
    all.push_back(Measure(form, json));
    if (form.ItemList().size() != results) {
      std::fprintf(stderr, "expected %d panels, got %d\n", results,
                   static_cast<int>(form.ItemList().size()));
      return 1;
    }
    std::printf("run %d: panels built and shown %.1f ms, drawn %.1f ms\n", i + 1,
                all.back().handled, all.back().painted);
  }
  auto median = [&](double Run::*field) {
    std::vector<double> v;
    for (const Run& r : all)
      v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("%d results, median of %d runs: %.1f ms to panels shown, %.1f ms to drawn\n", results,
              runs, median(&Run::handled), median(&Run::painted));
  return 0;
}
