// The real main window, shown on the offscreen platform, with its notices
// and error reports recorded instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MainFormUnit.h"
#include "core/UnitTypeDefs.h"

namespace kelvane::testing {

using namespace std::chrono_literals;

// Points the catalogue service and the usage report at `baseUrl`.
void PointServicesAt(const std::string& baseUrl);

// Processes events until `done` holds or `bound` passes; returns `done()`.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s);

// Waits for every worker thread to end, delivering what they still send.
void WaitForWorkers();

// Receives the addresses that the desktop is asked to open.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void Open(const QUrl& url) { opened << url; }
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs during each notice, before the code after it goes on.
  std::function<void(const QString& text)> onNotice;

  QStringList notices;  // texts, in order
  QStringList errors;   // error reports, in order
  TMainForm* form = nullptr;

  void Click(QWidget* control);
  void TypeKeywords(const QString& text);
  void SelectMode(int index);

  // Messages as the workers send them, delivered on the GUI thread.
  void SendCatalogueAnswer(const QString& json);
  void SendProgress(std::intptr_t code, std::intptr_t value = 0);
  void SendPage(const std::vector<TSearchObj*>& records);
  void SendDetail(const std::string& status, HWND linkBox, const std::u16string& link);

  // A result record that lives as long as the test, as ResultList keeps them.
  TSearchObj* Record(const std::u16string& caption, const std::u16string& size,
                     const std::u16string& href = u"/detail/1.html",
                     const std::u16string& referer = u"http://site.test/s.php?w=x");

  // The panels that exist, from top to bottom; those in view must follow
  // each other without a gap.
  QList<QWidget*> PanelsTopToBottom();
  // The panel of result `row` (from the top), scrolled into view.
  QWidget* ResultPanel(int row);
  // The name of every result from the top, each panel scrolled into view in
  // turn; the list is scrolled back to its top afterwards.
  QStringList ResultCaptions();
  QWidget* Control(QWidget* panel, const QString& name);
  QString ControlText(QWidget* panel, const QString& name);
  QString Status() const;
  bool SearchButtonsEnabled() const;

 private:
  std::vector<std::unique_ptr<TSearchObj>> records_;
};

}  // namespace kelvane::testing
