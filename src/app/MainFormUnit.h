// The program's one window: keyword box, mode switch, search buttons, the
// scrolling list of result panels, the status line and the two links.
#pragma once

#include <QList>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/Controls.h"
#include "app/kit/Form.h"
#include "app/kit/Skin.h"
#include "app/kit/SkinMessage.h"
#include "app/kit/SkinScrollBox.h"
#include "support/Messaging.h"
#include "support/StopSignal.h"
#include "wire/CatalogueAnswer.h"

namespace kelvane {

class TSearchObj;

class TMainForm : public kit::TForm {
  Q_OBJECT
 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // Components, in declaration order.
  kit::TSkinForm* MainSkinForm;
  kit::TSkinData* MainSkinData;
  kit::TSkinString* MainSkinString;
  kit::TSkinStore* MainSkinStore;
  kit::TSkinPanel* TopPanel;
  kit::TSkinPanel* ContentPanel;
  kit::TSkinEdit* Search_Edit;
  kit::TSkinLabel* Search_Label;
  kit::TSkinButton* Search_Button;
  kit::TSkinButton* Lucky_Button;
  kit::TSkinScrollBox* Main_ScrollBox;
  kit::TSkinScrollBar* Main_ScrollBar;
  kit::TSkinMessage* MainMSG;
  kit::TSkinRadioGroup* MainRadioGroup;
  kit::TSkinPanel* BottomPanel;
  kit::TSkinPanel* Bottom_Left_Panel;
  kit::TSkinPanel* Bottom_Right_Panel;
  kit::TSkinStatusBar* MainStatusBar;
  kit::TSkinStatusPanel* MainStatusPanel;
  kit::TLinkLabel* BBS_Link_Label;
  kit::TLinkLabel* CopyRight_Label;

  // Event handlers.
  void FormCreate(QObject* Sender);
  void Search_ButtonClick(QObject* Sender);
  void Search_EditKeyPress(QObject* Sender, char16_t& Key);
  void Lucky_ButtonClick(QObject* Sender);
  void CopyRight_LabelClick(QObject* Sender);
  void ItemED2KShowEditClick(QObject* Sender);
  void ItemCopyButtonClick(QObject* Sender);
  void ItemThunderButtonClick(QObject* Sender);
  void PowerItemThunderButtonClick(QObject* Sender);
  void ItemGetAddressButtonClick(QObject* Sender);

  // Message handlers.
  void ReceiveMessage(TMessage& MyMessage);
  void UMThreadOver(TMessage& MyMessage);
  void UMGetSingleDetail(TMessage& MyMessage);

  // Stops what runs: the search and every link fetch. Their transfers are
  // aborted and nothing they send afterwards reaches the window; panels
  // already shown stay. Bound to Esc.
  void StopSearch();
  // Whether a search runs now.
  bool Searching() const { return FSearchStop != nullptr; }

  // Removes every result panel.
  void ClearData();
  // Builds the catalogue panels from the service's JSON answer.
  void FillData(const QString& _JsonString);

  // The result panels that exist, in the order they were built. A result's
  // panel is built when its row first comes into view.
  const QList<kit::TSkinPanel*>& ItemList() const { return FItemList; }
  // The results in the list, with a panel or not yet.
  int ResultCount() const { return Main_ScrollBox->RowCount(); }

 protected:
  bool DoMouseWheel(Qt::KeyboardModifiers Shift, int WheelDelta, QPoint MousePos) override;

 private:
  void CreateComponents();
  void CreateTopPanel();
  void CreateContentPanel();
  void CreateBottomPanel();
  void BindEvents();

  void StartCatalogueSearch();
  void StartPowerSearch();
  void EnableSearchButtons(bool Enabled);
  QString FormatSize(const QString& Text);
  void ShowNotice(const QString& text);
  void SetStatus(const QString& text);

  // Result panels. Results are kept as data (an answer, or a page of
  // records); the scroll box asks for a result's panel by its key (source
  // number << 32 | position) when its row comes into view.
  void FillAnswer(std::u16string json);
  QWidget* BuildRow(quint64 key);
  kit::TSkinPanel* NewItemPanel(int index);
  kit::TSkinPanel* BuildCatalogueItem(int index, wire::CatalogueItem& record);
  kit::TSkinPanel* BuildPowerItem(int index, const TSearchObj& record);
  void AddPagePanels(TMessage& MyMessage);
  void EndPowerSearch(bool found);

  // The handle the running work reports to, made when work starts and
  // closed when the user stops it: a stopped worker's messages go nowhere.
  HWND WorkHandle();
  void EndSearch();

  struct ResultSource {
    // A catalogue answer: names as far as labels show them, sizes formatted.
    std::vector<std::optional<wire::CatalogueItem>> answer;
    std::vector<const TSearchObj*> page;  // a power-search page
    bool power = false;
  };

  QList<kit::TSkinPanel*> FItemList;
  std::vector<ResultSource> FSources;
  HWND FWorkHandle = 0;
  std::shared_ptr<TStopSignal> FSearchStop;
  // Running link fetches, by the handle of the link box that asked.
  std::vector<std::pair<HWND, std::shared_ptr<TStopSignal>>> FFetches;
};

// The end of the program once its main loop has returned. The workers are
// ended (transfers abort, sends fail at once) and given two seconds; then
// ResultList is emptied under its lock. A worker still alive after that
// would run on against freed state, so the process then ends at once with
// `exitCode` and no destructor runs.
void EndMainProject(int exitCode);

}  // namespace kelvane
