// Renders the real main window to PNG files on Qt's offscreen platform:
//   window-shot OUTPUT_DIR
// writes screenshot.png (the idle window), catalogue.png (catalogue results),
// powersearch.png (power-search results, one link fetched) and notice.png
// (the disclaimer's notice box). The results are handed to the window as the
// workers hand them, by message.
//   window-shot --live CATALOGUE_WORDS POWER_WORDS OUTPUT_DIR
// searches for real instead, with the real workers, against the service and
// site that KELVANE_SERVICE_URL and KELVANE_SITE_URL name (the demo server):
// it types the words into the window, clicks as a user would, fetches the
// first power-search result's link and writes live-catalogue.png and
// live-powersearch.png.
//   window-shot --stop OUTPUT_DIR
// runs a power search against a local server that trickles its second page,
// stops it with Esc (stopped.png), then searches again (after-stop.png).
#include <QApplication>
#include <QDir>
#include <QInputMethodEvent>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CatalogueService.h"
#include "IndexSite.h"
#include "TrickleServer.h"
#include "app/MainFormUnit.h"
#include "app/kit/Application.h"
#include "app/kit/SkinMessage.h"
#include "catalogue/SearchThreadUnit.h"
#include "core/UnitGlobalVars.h"
#include "core/UnitTypeDefs.h"
#include "support/CodePage.h"
#include "support/Messaging.h"
#include "wire/IndexSite.h"
#include "wire/ServiceRequests.h"

namespace kelvane {
namespace {

bool Save(TMainForm& form, const QDir& dir, const char* name) {
  QTest::qWait(50);
  const QString path = dir.filePath(QString::fromLatin1(name));
  if (!form.grab().save(path)) {
    std::fprintf(stderr, "window-shot: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

void ShowCatalogueResults(TMainForm& form) {
  form.Search_Edit->SetText(QStringLiteral("电驴 纪录片"));
  auto result = std::make_unique<TResult>();
  result->JsonString =
      uR"([
    {"DIT_NAME":"地球脉动 第二季 Planet Earth II 1080p","DIT_ED2K":"ed2k://|file|Planet.Earth.II.E01.1080p.mkv|4831838208|9F0C6A4B1E2D3C4B5A69788796A5B4C3|/","DIT_SIZE":"4831838208"},
    {"DIT_NAME":"蓝色星球 Blue Planet 全七集","DIT_ED2K":"ed2k://|file|Blue.Planet.Complete.rar|1610612736|0A1B2C3D4E5F60718293A4B5C6D7E8F9|/","DIT_SIZE":"1610612736"},
    {"DIT_NAME":"宇宙时空之旅 中英双字","DIT_ED2K":"ed2k://|file|Cosmos.S01E01.avi|734003200|1234567890ABCDEF1234567890ABCDEF|/","DIT_SIZE":"734003200"},
    {"DIT_NAME":"纪录片配乐合集","DIT_ED2K":"ed2k://|file|soundtracks.zip|52428800|FEDCBA0987654321FEDCBA0987654321|/","DIT_SIZE":"52428800"}
  ])";
  SendMessage(form.Handle(), UM_RECEIVEMESSAGE, 0, 0, MessagePayload(std::move(result)));
}

void ShowPowerResults(TMainForm& form, std::vector<std::unique_ptr<TSearchObj>>& records) {
  form.ClearData();
  form.MainRadioGroup->SetItemIndex(1);
  form.Search_Edit->SetText(QStringLiteral("纪录片"));
  SendMessage(form.Handle(), UM_THREADOVER, ThreadOverCount, 23);
  // Sizes as wide as the site writes them, and one panel more than the list
  // shows, so that the bar takes its strip.
  const char16_t* captions[] = {u"大自然的奇迹 BBC 高清版", u"人类星球 Human Planet 全集",
                                u"河西走廊 国语中字", u"航拍中国 第一季 全集"};
  const char16_t* sizes[] = {u"文件大小：1,023.9 GB", u"文件大小：700.5 MB",
                             u"文件大小：1,024.3 MB", u"文件大小：88.8 GB"};
  auto page = std::make_unique<TThreadMessageData>();
  page->ResultObjects = std::make_unique<TSearchObjList>();
  for (int i = 0; i < 4; ++i) {
    auto record = std::make_unique<TSearchObj>();
    record->Caption = captions[i];
    record->Size = sizes[i];
    record->Referer = u"http://www.example.com/s.php?w=x&order=0&page=1";
    record->SearchUrl = u"/detail/" + std::u16string(1, u'1' + i) + u".html";
    page->ResultObjects->Add(record.get());
    records.push_back(std::move(record));
  }
  SendMessage(form.Handle(), UM_THREADOVER, ThreadOverPage, 0, MessagePayload(std::move(page)));
  SendMessage(form.Handle(), UM_THREADOVER, ThreadOverDone, 0);

  // The first panel's link has been fetched; the second one is fetching.
  QWidget* first = form.Main_ScrollBox->Panels().value(0);
  QWidget* second = form.Main_ScrollBox->Panels().value(1);
  auto* box = first->findChild<kit::TSkinEdit*>(QStringLiteral("ItemED2KShowEdit0"));
  auto answer = std::make_unique<TThreadMessageData>();
  answer->ResultObject = std::make_unique<TSearchObj>();
  answer->ResultObject->Handle = box->Handle();
  answer->ResultObject->eMuleAddr =
      u"ed2k://|file|Wonders.of.Nature.BBC.mkv|2254857830|5D41402ABC4B2A76B9719D911017C592|/";
  SendMessage(form.Handle(), UM_GETSINGLEDETAIL, 1, 0, MessagePayload(std::move(answer)));
  for (const char* role : {"ItemCopyButton1", "ItemThunderButton1", "ItemGetAddressButton1"}) {
    second->findChild<QWidget*>(QString::fromLatin1(role))->setEnabled(false);
  }
  second->findChild<kit::TSkinButton*>(QStringLiteral("ItemGetAddressButton1"))
      ->SetCaption(QStringLiteral("正在获取..."));
}

// Opens the disclaimer and renders its modal box before closing it.
bool SaveNotice(TMainForm& form, const QDir& dir) {
  bool saved = false;
  QTimer::singleShot(100, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr) {
      return;
    }
    const QString path = dir.filePath(QStringLiteral("notice.png"));
    saved = box->grab().save(path);
    if (saved) {
      std::printf("%s\n", qPrintable(path));
    }
    box->close();
  });
  form.CopyRight_LabelClick(form.CopyRight_Label);
  return saved;
}

// Waits for the window to show what a search ends with.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 300 && !done(); ++i) {
    QTest::qWait(50);
  }
  return done();
}

// Types as a user does: Latin letters and blanks on the keyboard, Chinese
// through the input method, which commits whole characters.
void TypeText(QWidget* box, const QString& text) {
  for (QChar c : text) {
    if (c.unicode() < 0x80) {
      QTest::keyClick(box, c.toLatin1());
    } else {
      QInputMethodEvent commit;
      commit.setCommitString(QString(c));
      QApplication::sendEvent(box, &commit);
    }
  }
}

bool SearchFor(TMainForm& form, int mode, const QString& words) {
  form.MainRadioGroup->SetItemIndex(mode);
  form.Search_Edit->SetText(QString());
  form.Search_Edit->setFocus();
  TypeText(form.Search_Edit, words);
  QTest::mouseClick(form.Search_Button, Qt::LeftButton);
  return WaitFor([&] { return form.Search_Button->Enabled(); }) &&
         !form.Main_ScrollBox->Panels().isEmpty();
}

bool FetchFirstLink(TMainForm& form) {
  QWidget* first = form.Main_ScrollBox->Panels().value(0);
  auto* button = first->findChild<kit::TSkinButton*>(QStringLiteral("ItemGetAddressButton0"));
  auto* box = first->findChild<kit::TSkinEdit*>(QStringLiteral("ItemED2KShowEdit0"));
  if (button == nullptr || box == nullptr) {
    return false;
  }
  QTest::mouseClick(button, Qt::LeftButton);
  return WaitFor([&] { return button->Enabled(); }) && box->Text().startsWith(u"ed2k://");
}

// A power search against a server that reads one page and then trickles the
// next one byte at a time: Esc stops it (stopped.png), and a catalogue
// search right after shows its own results only (after-stop.png).
int RunStop(TMainForm& form, const QDir& dir) {
  kit::TSkinMessage::SetNoticeSink(
      [](const QString&, const QString& text) { std::printf("notice: %s\n", qPrintable(text)); });
  testing::TrickleServer server(
      [](const std::string& path,
         const std::map<std::string, std::string>& query) -> std::optional<std::string> {
        if (path == wire::kCatalogueSearchPath) {
          return fixtures::CatalogueJson(
              {{"新的搜索 纪录片 河西走廊 第1集", "ed2k://|file|hexi.01.mkv|734003200|A1|/",
                "734003200"},
               {"新的搜索 纪录片 河西走廊 第2集", "ed2k://|file|hexi.02.mkv|1073741824|B2|/",
                "1099404902400"}});
        }
        if (path == "/" + std::string(wire::kSearchPage)) {
          const auto page = query.find(std::string(wire::kPageKey));
          if (page != query.end() && page->second != "1") {
            return std::nullopt;  // the second page trickles
          }
          return fixtures::ResultPageHtml({{"慢速站点 第一页 纪录片 甲", "/d/1.html", "1,023.9 GB"},
                                           {"慢速站点 第一页 纪录片 乙", "/d/2.html", "700.5 MB"},
                                           {"慢速站点 第一页 纪录片 丙", "/d/3.html", "4.2 GB"}},
                                          fixtures::CountText(25));
        }
        return std::string("OK");
      });
  setenv("KELVANE_SERVICE_URL", server.BaseUrl().c_str(), 1);
  setenv("KELVANE_SITE_URL", (server.BaseUrl() + "/").c_str(), 1);
  UsageReportUrl = FromUtf8(server.BaseUrl() + "/Tongji");

  form.MainRadioGroup->SetItemIndex(1);
  form.Search_Edit->SetText(QString());
  form.Search_Edit->setFocus();
  TypeText(form.Search_Edit, QStringLiteral("纪录片"));
  QTest::mouseClick(form.Search_Button, Qt::LeftButton);
  if (!WaitFor([&] { return server.TricklesRunning() == 1; })) {
    std::fprintf(stderr, "window-shot: the second page never started\n");
    return 1;
  }
  QTest::qWait(600);  // a few bytes trickle in
  form.Search_Edit->setFocus();
  QTest::keyClick(form.Search_Edit, Qt::Key_Escape);
  if (!form.Search_Button->Enabled() || !WaitFor([&] { return server.TricklesRunning() == 0; }) ||
      !Save(form, dir, "stopped.png")) {
    std::fprintf(stderr, "window-shot: Esc did not stop the search\n");
    return 1;
  }
  if (!SearchFor(form, 0, QStringLiteral("河西走廊")) || form.ResultCount() != 2 ||
      !Save(form, dir, "after-stop.png")) {
    std::fprintf(stderr, "window-shot: the search after the stop failed\n");
    return 1;
  }
  return 0;
}

int RunLive(TMainForm& form, const QString& catalogueWords, const QString& powerWords,
            const QDir& dir) {
  // Notices are closed as a user would close them; they are not part of the
  // pictures.
  kit::TSkinMessage::SetNoticeSink(
      [](const QString&, const QString& text) { std::printf("notice: %s\n", qPrintable(text)); });
  if (!SearchFor(form, 0, catalogueWords) || !Save(form, dir, "live-catalogue.png")) {
    std::fprintf(stderr, "window-shot: the catalogue search showed nothing\n");
    return 1;
  }
  if (!SearchFor(form, 1, powerWords) || !FetchFirstLink(form) ||
      !Save(form, dir, "live-powersearch.png")) {
    std::fprintf(stderr, "window-shot: the power search or the link fetch failed\n");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace kelvane

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const bool live = argc == 5 && std::strcmp(argv[1], "--live") == 0;
  const bool stop = argc == 3 && std::strcmp(argv[1], "--stop") == 0;
  if (argc != 2 && !live && !stop) {
    std::fprintf(stderr,
                 "usage: window-shot OUTPUT_DIR\n"
                 "       window-shot --live CATALOGUE_WORDS POWER_WORDS OUTPUT_DIR\n"
                 "       window-shot --stop OUTPUT_DIR\n");
    return 2;
  }
  kelvane::kit::TApplication application(argc, argv);
  const char* out = argv[argc - 1];
  const QDir dir(QString::fromLocal8Bit(out));
  if (!dir.exists() && !QDir().mkpath(dir.path())) {
    std::fprintf(stderr, "window-shot: cannot make %s\n", out);
    return 1;
  }
  kelvane::TMainForm form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) {
    return 1;
  }
  if (stop) {
    return kelvane::RunStop(form, dir);
  }
  if (live) {
    return kelvane::RunLive(form, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                            dir);
  }
  bool ok = kelvane::Save(form, dir, "screenshot.png");
  kelvane::ShowCatalogueResults(form);
  ok = ok && kelvane::Save(form, dir, "catalogue.png");
  std::vector<std::unique_ptr<kelvane::TSearchObj>> records;
  kelvane::ShowPowerResults(form, records);
  ok = ok && kelvane::Save(form, dir, "powersearch.png");
  ok = ok && kelvane::SaveNotice(form, dir);
  return ok ? 0 : 1;
}
