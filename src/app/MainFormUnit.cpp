#include "app/MainFormUnit.h"

#include <QFont>
#include <QFontMetrics>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/kit/Application.h"
#include "app/kit/Automation.h"
#include "app/kit/Handles.h"
#include "catalogue/SearchThreadUnit.h"
#include "core/FormatSize.h"
#include "core/UnitGlobalVars.h"
#include "core/UnitTypeDefs.h"
#include "sitesearch/PowerSearchRules.h"
#include "sitesearch/RSearchThread.h"
#include "support/Config.h"
#include "support/Lifetime.h"
#include "support/Settings.h"
#include "support/Version.h"
#include "wire/CatalogueAnswer.h"

namespace kelvane {
namespace {

using kit::TAlign;

// Layout of a result panel.
constexpr int kItemPanelHeight = 95;
constexpr int kSkinLabelHeight = 17;
constexpr int kEditHeight = 21;
// The list's width while its scroll bar is shown.
constexpr int kNarrowListWidth = 494 - 19;

const QString kNothingFound = QStringLiteral("没有搜索到资源！");
// Ends every status text shown while a search runs, so that the key is found.
const QString kStopHint = QStringLiteral("（按 Esc 停止）");

QString Text(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

QFont PixelFont(const QString& family, int pixels) {
  QFont font;
  // The families the form asks for are Windows fonts; the CJK family behind
  // them keeps the Chinese captions readable where those are missing.
  font.setFamilies({family, QStringLiteral("WenQuanYi Micro Hei")});
  font.setPixelSize(pixels);
  return font;
}

// The controls of a result panel that its handlers act on.
struct ItemControls {
  kit::TSkinEdit* Link = nullptr;
  kit::TSkinButton* Copy = nullptr;
  kit::TSkinButton* Thunder = nullptr;
  kit::TSkinButton* GetAddress = nullptr;  // on power-search panels only
};

// A result panel that knows its controls, so that a handler reaches them
// from the control that raised it. (No class of its own for the skin: it is
// drawn as any panel.)
class ItemPanel : public kit::TSkinPanel {
 public:
  using kit::TSkinPanel::TSkinPanel;
  ItemControls& Controls() { return controls_; }

 private:
  ItemControls controls_;
};

// The controls of the result panel that `control` sits on.
ItemControls& ControlsOf(QObject* control) {
  auto* widget = qobject_cast<QWidget*>(control);
  auto* panel = widget != nullptr ? dynamic_cast<ItemPanel*>(widget->parentWidget()) : nullptr;
  if (panel == nullptr) {
    throw std::runtime_error("控件不在结果面板上：" + control->objectName().toStdString());
  }
  return panel->Controls();
}

// A power-search panel whose fetch has ended, or been stopped, takes
// clicks again. (A catalogue panel never fetches.)
void ShowFetchEnded(const ItemControls& item) {
  if (item.GetAddress == nullptr) {
    return;
  }
  item.Copy->SetEnabled(true);
  item.Thunder->SetEnabled(true);
  item.GetAddress->SetEnabled(true);
  item.GetAddress->SetCaption(QStringLiteral("获取下载地址"));
}

// Hands a link to the download manager through its automation object.
void AddDownloadTask(const QString& link) {
  std::unique_ptr<kit::TAutomationObject> thunder = kit::CreateOleObject(u"ThunderAgent.Agent.1");
  std::u16string url = link.toStdU16String();
  std::vector<kit::OleVariant> addTask{&url,
                                       std::u16string(),
                                       std::u16string(),
                                       std::u16string(),
                                       std::u16string(),
                                       static_cast<std::int8_t>(-1),
                                       static_cast<std::int32_t>(0),
                                       static_cast<std::int8_t>(-1)};
  thunder->Invoke(u"AddTask", addTask);
  std::vector<kit::OleVariant> none;
  thunder->Invoke(u"CommitTasks", none);
}

}  // namespace

TMainForm::TMainForm(QWidget* parent) : kit::TForm(parent) {
  CreateComponents();
  BindEvents();
  FormCreate(this);
}

TMainForm::~TMainForm() = default;

// ---- Layout ----

void TMainForm::CreateComponents() {
  MainSkinForm = new kit::TSkinForm(this);
  MainSkinData = new kit::TSkinData(this);
  MainSkinString = new kit::TSkinString(this);
  MainSkinStore = new kit::TSkinStore(this);
  MainMSG = new kit::TSkinMessage(this);

  MainSkinString->SetText(QStringLiteral("EDIT_UNDO"), QStringLiteral("撤销"));
  MainSkinString->SetText(QStringLiteral("EDIT_CUT"), QStringLiteral("剪切"));
  MainSkinString->SetText(QStringLiteral("EDIT_COPY"), QStringLiteral("复制"));
  MainSkinString->SetText(QStringLiteral("EDIT_PASTE"), QStringLiteral("粘贴"));
  MainSkinString->SetText(QStringLiteral("EDIT_DELETE"), QStringLiteral("删除"));
  MainSkinString->SetText(QStringLiteral("EDIT_SELECTALL"), QStringLiteral("全选l"));
  MainSkinString->SetText(QStringLiteral("MSG_BTN_OK"), QStringLiteral("确定"));
  MainSkinData->SetSkinStrings(MainSkinString);
  MainSkinData->SetSkinStore(MainSkinStore);
  MainMSG->SetSkinData(MainSkinData);

  setObjectName(QStringLiteral("MainForm"));
  MainSkinForm->HideBorderIcons();
  MainSkinForm->SetFixedClientSize(494, 371);
  SetScreenCenter(true);
  setFont(PixelFont(QStringLiteral("Tahoma"), 11));
  SetCaption(QStringLiteral("KelvaneV") + QString::fromUtf8(config::kVersion) +
             QStringLiteral("--QQ群：") + QString::fromUtf8(config::kCommunityGroup));

  CreateTopPanel();
  CreateContentPanel();
  CreateBottomPanel();
}

void TMainForm::CreateTopPanel() {
  TopPanel = new kit::TSkinPanel(this);
  kit::SetComponentName(TopPanel, QStringLiteral("TopPanel"));
  TopPanel->SetSkinData(MainSkinData);
  kit::SetBounds(TopPanel, 0, 0, 494, 49);
  kit::SetAlign(TopPanel, TAlign::alTop);
  TopPanel->SetFramed(true);
  kit::SetFontColor(TopPanel, Qt::white);

  Search_Edit = new kit::TSkinEdit(TopPanel);
  kit::SetComponentName(Search_Edit, QStringLiteral("Search_Edit"));
  Search_Edit->SetSkinData(MainSkinData);
  kit::SetBounds(Search_Edit, 115, 13, 134, 20);
  Search_Edit->setFont(PixelFont(QStringLiteral("Arial"), 14));
  kit::SetFontColor(Search_Edit, Qt::black);
  Search_Edit->SetImeName(QStringLiteral("中文(简体) - 搜狗拼音输入法"));

  Search_Label = new kit::TSkinLabel(TopPanel);
  kit::SetComponentName(Search_Label, QStringLiteral("Search_Label"));
  Search_Label->SetSkinData(MainSkinData);
  kit::SetBounds(Search_Label, 11, 16, 90, 21);
  Search_Label->SetCaption(QStringLiteral("请输入关键词："));

  Search_Button = new kit::TSkinButton(TopPanel);
  kit::SetComponentName(Search_Button, QStringLiteral("Search_Button"));
  Search_Button->SetSkinData(MainSkinData);
  kit::SetBounds(Search_Button, 263, 11, 63, 25);
  Search_Button->SetCaption(QStringLiteral("搜索"));
  Search_Button->setCursor(Qt::PointingHandCursor);

  Lucky_Button = new kit::TSkinButton(TopPanel);
  kit::SetComponentName(Lucky_Button, QStringLiteral("Lucky_Button"));
  Lucky_Button->SetSkinData(MainSkinData);
  kit::SetBounds(Lucky_Button, 337, 11, 70, 25);
  Lucky_Button->SetCaption(QStringLiteral("碰碰运气"));
  Lucky_Button->setCursor(Qt::PointingHandCursor);

  MainRadioGroup = new kit::TSkinRadioGroup(TopPanel);
  kit::SetComponentName(MainRadioGroup, QStringLiteral("MainRadioGroup"));
  MainRadioGroup->SetSkinData(MainSkinData);
  kit::SetBounds(MainRadioGroup, 416, 5, 78, 39);
  MainRadioGroup->SetItems({QStringLiteral("正常搜索"), QStringLiteral("强力搜索")});
  MainRadioGroup->SetItemIndex(0);
}

void TMainForm::CreateContentPanel() {
  ContentPanel = new kit::TSkinPanel(this);
  kit::SetComponentName(ContentPanel, QStringLiteral("ContentPanel"));
  ContentPanel->SetSkinData(MainSkinData);
  kit::SetBounds(ContentPanel, 0, 49, 494, 303);
  kit::SetAlign(ContentPanel, TAlign::alClient);

  Main_ScrollBox = new kit::TSkinScrollBox(ContentPanel);
  kit::SetComponentName(Main_ScrollBox, QStringLiteral("Main_ScrollBox"));
  Main_ScrollBox->SetSkinData(MainSkinData);
  kit::SetBounds(Main_ScrollBox, 0, 0, 475, 303);
  kit::SetAlign(Main_ScrollBox, TAlign::alClient);

  Main_ScrollBar = new kit::TSkinScrollBar(ContentPanel);
  kit::SetComponentName(Main_ScrollBar, QStringLiteral("Main_ScrollBar"));
  Main_ScrollBar->SetSkinData(MainSkinData);
  kit::SetBounds(Main_ScrollBar, 475, 0, 19, 303);
  kit::SetAlign(Main_ScrollBar, TAlign::alRight);
  Main_ScrollBar->SetRange(0, 0);
  Main_ScrollBar->SetPosition(0);
  // An arrow moves a fifth of a panel; the track and Page Up/Down move what
  // the list shows (the scroll box keeps the large change at its height).
  Main_ScrollBar->SetSmallChange(kItemPanelHeight / 5);
  Main_ScrollBar->SetLargeChange(303);
  Main_ScrollBar->hide();
  Main_ScrollBox->SetVertScrollBar(Main_ScrollBar);
  Main_ScrollBox->SetRowBuilder([this](quint64 key) { return BuildRow(key); });
}

void TMainForm::CreateBottomPanel() {
  BottomPanel = new kit::TSkinPanel(this);
  kit::SetComponentName(BottomPanel, QStringLiteral("BottomPanel"));
  BottomPanel->SetSkinData(MainSkinData);
  kit::SetBounds(BottomPanel, 0, 352, 494, 19);
  kit::SetAlign(BottomPanel, TAlign::alBottom);

  Bottom_Left_Panel = new kit::TSkinPanel(BottomPanel);
  kit::SetComponentName(Bottom_Left_Panel, QStringLiteral("Bottom_Left_Panel"));
  Bottom_Left_Panel->SetSkinData(MainSkinData);
  kit::SetBounds(Bottom_Left_Panel, 0, 0, 280, 19);
  kit::SetAlign(Bottom_Left_Panel, TAlign::alClient);

  Bottom_Right_Panel = new kit::TSkinPanel(BottomPanel);
  kit::SetComponentName(Bottom_Right_Panel, QStringLiteral("Bottom_Right_Panel"));
  Bottom_Right_Panel->SetSkinData(MainSkinData);
  kit::SetBounds(Bottom_Right_Panel, 280, 0, 214, 19);
  kit::SetAlign(Bottom_Right_Panel, TAlign::alRight);

  MainStatusBar = new kit::TSkinStatusBar(Bottom_Left_Panel);
  kit::SetComponentName(MainStatusBar, QStringLiteral("MainStatusBar"));
  MainStatusBar->SetSkinData(MainSkinData);
  kit::SetBounds(MainStatusBar, 0, 0, 280, 19);
  kit::SetAlign(MainStatusBar, TAlign::alBottom);
  MainStatusBar->SetSizeGrip(false);

  MainStatusPanel = new kit::TSkinStatusPanel(MainStatusBar);
  kit::SetComponentName(MainStatusPanel, QStringLiteral("MainStatusPanel"));
  MainStatusPanel->SetSkinData(MainSkinData);
  kit::SetBounds(MainStatusPanel, 0, 0, 280, 19);
  kit::SetAlign(MainStatusPanel, TAlign::alClient);
  MainStatusPanel->SetText(QString());
  MainStatusPanel->lower();  // under the progress gauge

  BBS_Link_Label = new kit::TLinkLabel(Bottom_Right_Panel);
  kit::SetComponentName(BBS_Link_Label, QStringLiteral("BBS_Link_Label"));
  kit::SetBounds(BBS_Link_Label, 29, 4, 118, 17);
  BBS_Link_Label->SetCaption(QStringLiteral("访问信息交流论坛"));
  kit::SetFontColor(BBS_Link_Label, QColor(0xd6, 0xd9, 0xde));
  BBS_Link_Label->SetActiveColor(QColor(0, 0, 255));
  BBS_Link_Label->SetUrl(QString::fromStdString(config::ForumUrl()));
  // The label reaches below the strip it sits in: its text sits at its top,
  // so that the underline stays in sight.
  BBS_Link_Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  CopyRight_Label = new kit::TLinkLabel(Bottom_Right_Panel);
  kit::SetComponentName(CopyRight_Label, QStringLiteral("CopyRight_Label"));
  kit::SetBounds(CopyRight_Label, 144, 4, 122, 17);
  CopyRight_Label->SetCaption(QStringLiteral("版权申明"));
  kit::SetFontColor(CopyRight_Label, palette().color(QPalette::Highlight));
  CopyRight_Label->SetBackgroundColor(QColor(255, 0, 0));
  CopyRight_Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TMainForm::BindEvents() {
  Search_Button->SetOnClick([this](QObject* Sender) { Search_ButtonClick(Sender); });
  Lucky_Button->SetOnClick([this](QObject* Sender) { Lucky_ButtonClick(Sender); });
  Search_Edit->SetOnKeyPress(
      [this](QObject* Sender, char16_t& Key) { Search_EditKeyPress(Sender, Key); });
  CopyRight_Label->SetOnClick([this](QObject* Sender) { CopyRight_LabelClick(Sender); });

  BindMessage(UM_RECEIVEMESSAGE, [this](TMessage& m) { ReceiveMessage(m); });
  BindMessage(UM_THREADOVER, [this](TMessage& m) { UMThreadOver(m); });
  BindMessage(UM_GETSINGLEDETAIL, [this](TMessage& m) { UMGetSingleDetail(m); });

  // No caption buttons: the program ends with Ctrl+Q or the window
  // manager's close command.
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  connect(quit, &QShortcut::activated, this, &QWidget::close);
  // Page Up/Down move the list by what it shows, wherever the focus is.
  auto* pageUp = new QShortcut(QKeySequence(Qt::Key_PageUp), this);
  connect(pageUp, &QShortcut::activated, this,
          [this] { Main_ScrollBar->triggerAction(QAbstractSlider::SliderPageStepSub); });
  auto* pageDown = new QShortcut(QKeySequence(Qt::Key_PageDown), this);
  connect(pageDown, &QShortcut::activated, this,
          [this] { Main_ScrollBar->triggerAction(QAbstractSlider::SliderPageStepAdd); });
  // Esc stops a running search, wherever the focus is in the window.
  auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(stop, &QShortcut::activated, this, [this] { kit::RunGuarded([this] { StopSearch(); }); });
}

void TMainForm::FormCreate(QObject* /*Sender*/) {
  FItemList.clear();
  // What was wrong with the settings file is told once, when the window is
  // up; the rest of the file counts all the same.
  QTimer::singleShot(0, this, [] { kit::TApplication::ReportIfAny(config::TakeSettingsReport()); });
}

// ---- Starting a search ----

void TMainForm::Search_ButtonClick(QObject* /*Sender*/) {
  switch (MainRadioGroup->ItemIndex()) {
    case 0:
      StartCatalogueSearch();
      break;
    case 1:
      StartPowerSearch();
      break;
    default:
      break;
  }
}

void TMainForm::Search_EditKeyPress(QObject* Sender, char16_t& Key) {
  if (Key != 13) {
    return;
  }
  // One search at a time: while the buttons say a search runs, Enter is
  // refused too.
  if (!Search_Button->Enabled()) {
    return;
  }
  Search_ButtonClick(Sender);
}

void TMainForm::StartCatalogueSearch() {
  const QString text = Search_Edit->Text();
  if (text.isEmpty()) {
    ShowNotice(QStringLiteral("请输入搜索关键词!"));
    Search_Edit->setFocus();
    return;
  }
  EnableSearchButtons(false);
  ClearData();
  SetStatus(QStringLiteral("资源搜索中...") + kStopHint);
  FSearchStop = std::make_shared<TStopSignal>();
  TSearchThread::Create(CatalogueKeywords(text.toStdU16String()), WorkHandle(), FSearchStop);
}

void TMainForm::StartPowerSearch() {
  if (Search_Edit->Text().isEmpty()) {
    ShowNotice(QStringLiteral("请输入搜索关键词!"));
    Search_Edit->setFocus();
    return;
  }
  ShowNotice(QStringLiteral("强力搜索速度较慢，请耐心等待！"));
  EnableSearchButtons(false);
  ClearData();
  SetStatus(QStringLiteral("正在搜索") + kStopHint);
  Main_ScrollBox->hide();
  FSearchStop = std::make_shared<TStopSignal>();
  auto* scraper = new TZYHExtractPageThread();
  scraper->SetKeyWords(PowerKeywords(Search_Edit->Text().toStdU16String()));
  scraper->SetOnLog({});
  scraper->SetOnFinish({});
  scraper->SetMainHandle(WorkHandle());
  scraper->SetStopSignal(FSearchStop);
  scraper->Start();
}

void TMainForm::Lucky_ButtonClick(QObject* /*Sender*/) {
  if (MainRadioGroup->ItemIndex() == 1) {
    ShowNotice(QStringLiteral("强力搜索不能碰运气!"));
    Search_Edit->setFocus();
    return;
  }
  SetStatus(QStringLiteral("资源搜索中...") + kStopHint);
  EnableSearchButtons(false);
  ClearData();
  FSearchStop = std::make_shared<TStopSignal>();
  TSearchThread::Create(std::u16string(), WorkHandle(), FSearchStop);
}

HWND TMainForm::WorkHandle() {
  if (FWorkHandle == 0) {
    FWorkHandle = NewMessageHandle();
  }
  return FWorkHandle;
}

void TMainForm::EndSearch() {
  FSearchStop.reset();
}

void TMainForm::StopSearch() {
  const bool searching = FSearchStop != nullptr;
  if (!searching && FFetches.empty()) {
    return;
  }
  // Messages still on their way, and any that stopped workers send later,
  // go to a handle that no longer answers; new work gets a new one.
  if (FWorkHandle != 0) {
    CloseMessageHandle(FWorkHandle);
    FWorkHandle = 0;
  }
  if (searching) {
    FSearchStop->Stop();
    FSearchStop.reset();
  }
  std::vector<std::pair<HWND, std::shared_ptr<TStopSignal>>> fetches;
  fetches.swap(FFetches);
  for (auto& [linkBox, signal] : fetches) {
    signal->Stop();
    // The panel asks no more: its buttons come back, its link box stays.
    if (QObject* link = kit::FindControl(linkBox)) {
      ShowFetchEnded(ControlsOf(link));
    }
  }
  if (searching) {
    MainStatusBar->HideProgress();
    Main_ScrollBox->show();  // the pages read so far
    EnableSearchButtons(true);
  }
  SetStatus(QStringLiteral("已停止搜索"));
}

void TMainForm::EnableSearchButtons(bool Enabled) {
  Search_Button->SetEnabled(Enabled);
  Lucky_Button->SetEnabled(Enabled);
}

void TMainForm::ClearData() {
  Main_ScrollBox->hide();
  for (kit::TSkinPanel* panel : FItemList) {
    delete panel;
  }
  FItemList.clear();
  Main_ScrollBox->ClearRows();
  FSources.clear();
  Main_ScrollBar->SetPosition(0);
  Main_ScrollBox->show();
}

bool TMainForm::DoMouseWheel(Qt::KeyboardModifiers Shift, int WheelDelta, QPoint MousePos) {
  kit::TForm::DoMouseWheel(Shift, WheelDelta, MousePos);
  Main_ScrollBar->SetPosition(Main_ScrollBar->Position() - WheelDelta);
  return true;
}

void TMainForm::CopyRight_LabelClick(QObject* /*Sender*/) {
  ShowNotice(QStringLiteral("Kelvane的所有搜索结果均来源于网络，并只能用于个人测试用途！") +
             QStringLiteral("\n\r") +
             QStringLiteral("若有任何资源侵犯到您的权益，请立即联系我们 mailto:") +
             QString::fromUtf8(config::kContactEmail) + QStringLiteral("！我们将立刻删除！!"));
}

void TMainForm::ShowNotice(const QString& text) {
  MainMSG->MessageDlg(text, QStringLiteral("提示"), kit::TMsgDlgType::mtInformation, kit::mbOK, 0);
}

void TMainForm::SetStatus(const QString& text) {
  MainStatusPanel->SetText(text);
}

// ---- Catalogue results ----

void TMainForm::ReceiveMessage(TMessage& MyMessage) {
  SetStatus(QStringLiteral("资源搜索完成"));
  std::unique_ptr<TResult> result = MyMessage.Payload.Take<TResult>();
  EndSearch();
  FillAnswer(result ? std::move(result->JsonString) : std::u16string());
  result.reset();
  EnableSearchButtons(true);
}

void TMainForm::FillData(const QString& _JsonString) {
  FillAnswer(_JsonString.toStdU16String());
}

void TMainForm::FillAnswer(std::u16string json) {
  // The items are read straight from the text, which goes as soon as they
  // are read (one pass: reading item by item would read the text twice).
  // Of each item only what its panel shows is kept: the name as far as its
  // label shows it, the whole link, the size as shown.
  std::optional<std::vector<std::optional<wire::CatalogueItem>>> answer;
  {
    const std::u16string text = std::move(json);
    answer = wire::ReadCatalogueAnswer(text);
  }
  if (answer) {
    for (std::optional<wire::CatalogueItem>& item : *answer) {
      if (!item) {
        continue;
      }
      if (item->Name.size() > static_cast<size_t>(kit::TPlainLabel::kMaxCaption)) {
        // One character more than the label shows tells it to end in "…".
        std::u16string(item->Name, 0, kit::TPlainLabel::kMaxCaption + 1).swap(item->Name);
      }
      item->Size = kelvane::FormatSize(item->Size);
    }
  }
  if (!answer) {
    ShowNotice(kNothingFound);
    SetStatus(kNothingFound);
    return;
  }
  Main_ScrollBox->hide();
  if (answer->empty()) {
    ShowNotice(kNothingFound);
    SetStatus(kNothingFound);
    return;
  }
  // One row for every position that holds an object, the first position
  // included, in the answer's order from the top; an element that is not an
  // object has nothing to show. A row's panel is built when it comes into
  // view.
  const quint64 source = FSources.size();
  std::vector<quint64> keys;
  keys.reserve(answer->size());
  for (size_t i = 0; i < answer->size(); ++i) {
    if ((*answer)[i]) {
      keys.push_back(source << 32 | i);
    }
  }
  FSources.push_back({std::move(*answer), {}, false});
  Main_ScrollBox->AddTopRows(keys, kItemPanelHeight);
  Main_ScrollBox->show();
  SetStatus(QString());
}

QWidget* TMainForm::BuildRow(quint64 key) {
  ResultSource& source = FSources.at(key >> 32);
  const int index = static_cast<int>(key & 0xffffffffu);
  kit::TSkinPanel* panel = source.power ? BuildPowerItem(index, *source.page.at(index))
                                        : BuildCatalogueItem(index, *source.answer.at(index));
  FItemList.append(panel);
  return panel;
}

QString TMainForm::FormatSize(const QString& Text) {
  return QString::fromStdU16String(kelvane::FormatSize(Text.toStdU16String()));
}

kit::TSkinPanel* TMainForm::NewItemPanel(int index) {
  // Parented from the start, so that its controls take the window's font,
  // but shown only once its controls are all there.
  auto* panel = new ItemPanel(Main_ScrollBox->Contents());
  kit::SetComponentName(panel, QStringLiteral("ItemPanel") + QString::number(index));
  panel->SetSkinData(MainSkinData);
  panel->setProperty("resultPanel", true);
  panel->resize(Main_ScrollBox->width(), kItemPanelHeight);
  return panel;
}

namespace {

kit::TSkinLabel* NewCaptionLabel(kit::TSkinPanel* panel, kit::TSkinData* skin, int top,
                                 const QString& caption) {
  auto* label = new kit::TSkinLabel(panel);
  label->SetSkinData(skin);
  kit::SetBounds(label, 15, top, 70, kSkinLabelHeight);
  label->SetCaption(caption);
  label->SetCentered(true);
  return label;
}

kit::TPlainLabel* NewColouredLabel(kit::TSkinPanel* panel, const QString& name, int left, int top,
                                   const QColor& colour, const QString& caption) {
  auto* label = new kit::TPlainLabel(panel);
  kit::SetComponentName(label, name);
  label->move(left, top);
  kit::SetFontColor(label, colour);
  label->SetCaption(caption);
  return label;
}

// A size label: as wide as its text, and never narrower than the longest
// size the formats give ("1,023.9 GB"), so that later texts fit too. It
// stands where it is asked to; only a text too wide for the room left of the
// scroll bar moves it left, so that no size is clipped.
kit::TPlainLabel* NewSizeLabel(kit::TSkinPanel* panel, int index, int left, const QString& text) {
  auto* label = NewColouredLabel(panel, QStringLiteral("ItemSizeLabel") + QString::number(index),
                                 left, 65, QColor(255, 0, 0), text);
  const QFontMetrics metrics = label->fontMetrics();
  const int longest = metrics.horizontalAdvance(QStringLiteral("1,023.9 GB"));
  const int needed = std::max(metrics.horizontalAdvance(label->text()), longest);
  const int x = left + needed <= kNarrowListWidth ? left : std::max(0, kNarrowListWidth - needed);
  label->setGeometry(x, 65, needed, label->height());
  return label;
}

kit::TSkinButton* NewItemButton(kit::TSkinPanel* panel, kit::TSkinData* skin, const QString& name,
                                int left, int width, const QString& caption) {
  auto* button = new kit::TSkinButton(panel);
  kit::SetComponentName(button, name);
  button->SetSkinData(skin);
  kit::SetBounds(button, left, 60, width, 25);
  button->SetCaption(caption);
  return button;
}

// The controls both kinds of result panel share.
ItemControls& NewItemControls(kit::TSkinPanel* panel, kit::TSkinData* skin, int index,
                              const QString& name, const QString& link) {
  const QString i = QString::number(index);
  NewCaptionLabel(panel, skin, 10, QStringLiteral("资源名称："));
  NewColouredLabel(panel, QStringLiteral("ItemNameShowLabel") + i, 100, 11, QColor(255, 255, 0),
                   name);
  kit::SetComponentName(NewCaptionLabel(panel, skin, 35, QStringLiteral("电驴地址：")),
                        QStringLiteral("ItemED2KLabel") + i);

  auto* edit = new kit::TSkinEdit(panel);
  kit::SetComponentName(edit, QStringLiteral("ItemED2KShowEdit") + i);
  edit->SetSkinData(skin);
  kit::SetBounds(edit, 100, 31, 360, kEditHeight);
  edit->SetReadOnly(true);
  kit::SetFontColor(edit, Qt::white);
  edit->SetText(link);
  edit->setCursorPosition(0);

  auto* copy = NewItemButton(panel, skin, QStringLiteral("ItemCopyButton") + i, 13, 75,
                             QStringLiteral("复制地址"));
  auto* thunder = NewItemButton(panel, skin, QStringLiteral("ItemThunderButton") + i, 100, 75,
                                QStringLiteral("迅雷下载"));
  ItemControls& item = ControlsOf(edit);
  item.Link = edit;
  item.Copy = copy;
  item.Thunder = thunder;
  return item;
}

}  // namespace

// A row's panel is built once; its record goes into the panel: the link box
// keeps the link as it was read, without a copy of it.
kit::TSkinPanel* TMainForm::BuildCatalogueItem(int index, wire::CatalogueItem& record) {
  kit::TSkinPanel* panel = NewItemPanel(index);
  ItemControls& item = NewItemControls(panel, MainSkinData, index, Text(record.Name), QString());
  item.Link->SetText(std::move(record.Ed2k));
  item.Link->setCursorPosition(0);
  std::u16string().swap(record.Ed2k);
  item.Link->SetOnClick([this](QObject* Sender) { ItemED2KShowEditClick(Sender); });
  item.Copy->SetOnClick([this](QObject* Sender) { ItemCopyButtonClick(Sender); });
  item.Thunder->SetOnClick([this](QObject* Sender) { ItemThunderButtonClick(Sender); });
  NewSizeLabel(panel, index, 400, Text(record.Size));  // formatted as it was read
  return panel;
}

// ---- Result item actions ----

void TMainForm::ItemED2KShowEditClick(QObject* Sender) {
  if (auto* box = qobject_cast<kit::TSkinEdit*>(Sender)) {
    box->SelectAll();
  }
}

void TMainForm::ItemCopyButtonClick(QObject* Sender) {
  kit::SetClipboardText(ControlsOf(Sender).Link->Text());
  ShowNotice(QStringLiteral("复制成功！"));
}

void TMainForm::ItemThunderButtonClick(QObject* Sender) {
  AddDownloadTask(ControlsOf(Sender).Link->Text());
}

void TMainForm::PowerItemThunderButtonClick(QObject* Sender) {
  const QString link = ControlsOf(Sender).Link->Text();
  if (link.isEmpty()) {
    ShowNotice(QStringLiteral("请先获取下载地址！"));
    return;
  }
  AddDownloadTask(link);
}

void TMainForm::ItemGetAddressButtonClick(QObject* Sender) {
  const ItemControls& item = ControlsOf(Sender);
  item.Copy->SetEnabled(false);
  item.Thunder->SetEnabled(false);
  item.GetAddress->SetEnabled(false);
  item.GetAddress->SetCaption(QStringLiteral("正在获取..."));

  auto request = std::make_unique<TSearchObj>();
  request->DeatilsControlName = item.Link->objectName().toStdU16String();
  request->Handle = item.Link->Handle();

  auto stop = std::make_shared<TStopSignal>();
  FFetches.emplace_back(request->Handle, stop);
  StartDetailFetch(item.GetAddress->Hint().toStdU16String(), std::move(request), WorkHandle(),
                   std::move(stop));
}

// ---- Power-search results ----

void TMainForm::UMThreadOver(TMessage& MyMessage) {
  switch (MyMessage.WParam) {
    case ThreadOverPage:
      AddPagePanels(MyMessage);
      if (MainStatusBar->ProgressVisible()) {
        const int total = MainStatusBar->ProgressTotal();
        MainStatusBar->ShowProgress(qMin(MainStatusBar->ProgressDone() + 1, total), total);
      }
      break;
    case ThreadOverDone:
      EndSearch();
      MainStatusBar->HideProgress();
      Main_ScrollBox->show();
      SetStatus(QString());
      EnableSearchButtons(true);
      break;
    case ThreadOverError:
    case ThreadOverNothing:
      EndSearch();
      MainStatusBar->HideProgress();
      ShowNotice(kNothingFound);
      SetStatus(kNothingFound);
      EnableSearchButtons(true);
      break;
    case ThreadOverCount: {
      // Pages still to come: ten results a page, at most ten pages.
      const std::intptr_t pages = MyMessage.LParam > 0 ? (MyMessage.LParam + 9) / 10 : 0;
      if (pages > 0) {
        MainStatusBar->ShowProgress(0, static_cast<int>(qMin<std::intptr_t>(pages, 10)));
      }
      break;
    }
    default:
      break;
  }
}

void TMainForm::AddPagePanels(TMessage& MyMessage) {
  std::unique_ptr<TThreadMessageData> data = MyMessage.Payload.Take<TThreadMessageData>();
  if (!data || !data->ResultObjects) {
    return;
  }
  // The list refers to records that ResultList owns, which live as long as
  // the program; only the list and the message record go when `data` does.
  // The page goes above the pages before it, its records from the top in
  // the list's order; a row's panel is built when it comes into view.
  const quint64 source = FSources.size();
  ResultSource page{{}, {}, true};
  std::vector<quint64> keys;
  {
    auto records = data->ResultObjects->Lock();
    page.page.assign(records->begin(), records->end());
  }
  for (size_t i = 0; i < page.page.size(); ++i) {
    if (page.page[i] != nullptr) {
      keys.push_back(source << 32 | i);
    }
  }
  FSources.push_back(std::move(page));
  Main_ScrollBox->AddTopRows(keys, kItemPanelHeight);
}

kit::TSkinPanel* TMainForm::BuildPowerItem(int index, const TSearchObj& record) {
  kit::TSkinPanel* panel = NewItemPanel(index);
  ItemControls& item = NewItemControls(panel, MainSkinData, index, Text(record.Caption), QString());
  // The link box selects its text on a click, as on catalogue panels.
  item.Link->SetOnClick([this](QObject* Sender) { ItemED2KShowEditClick(Sender); });
  item.Copy->SetOnClick([this](QObject* Sender) { ItemCopyButtonClick(Sender); });
  item.Thunder->SetOnClick([this](QObject* Sender) { PowerItemThunderButtonClick(Sender); });

  item.GetAddress = NewItemButton(panel, MainSkinData,
                                  QStringLiteral("ItemGetAddressButton") + QString::number(index),
                                  188, 150, QStringLiteral("获取下载地址"));
  // A detail address written relative to its result page is made whole
  // here; used as written it could never be fetched.
  item.GetAddress->SetHint(Text(ResolveDetailUrl(record.Referer, record.SearchUrl)));
  item.GetAddress->SetOnClick([this](QObject* Sender) { ItemGetAddressButtonClick(Sender); });

  NewSizeLabel(panel, index, 420, Text(ShownSizeText(record.Size)));
  return panel;
}

void TMainForm::UMGetSingleDetail(TMessage& MyMessage) {
  std::unique_ptr<TThreadMessageData> data = MyMessage.Payload.Take<TThreadMessageData>();
  if (!data) {
    return;
  }
  std::unique_ptr<TSearchObj> request = std::move(data->ResultObject);
  if (!request) {
    return;
  }
  std::erase_if(FFetches, [&](const auto& fetch) { return fetch.first == request->Handle; });
  // A new search may have removed the panel that asked; then the answer is
  // dropped and nothing on screen changes, the status line included.
  auto* link = qobject_cast<kit::TSkinEdit*>(kit::FindControl(request->Handle));
  if (link == nullptr) {
    return;
  }
  // A page without the link is shown as the failure it is, with an empty
  // box, so that nobody copies or hands over what is no link.
  const bool found =
      DetailAnswerOutcome(data->ResultData, request->eMuleAddr) == DetailOutcome::kFound;
  if (!found) {
    SetStatus(QStringLiteral("获取下载地址失败！"));
  }
  link->SetText(found ? Text(request->eMuleAddr) : QString());
  link->setCursorPosition(0);
  ShowFetchEnded(ControlsOf(link));
}

// ---- Program end ----

void EndMainProject(int exitCode) {
  using namespace std::chrono_literals;
  if (!EndWorkers(2000ms)) {
    kit::HaltProcess(exitCode);
  }
  auto records = ResultList.Lock();
  records->clear();
}

}  // namespace kelvane
