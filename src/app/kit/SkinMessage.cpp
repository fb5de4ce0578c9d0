/*
 * Shows notices as a modal message box with one OK button. When a sink is set, the caption and
 * text go to that sink instead and no box appears. The sink is a single static shared by every
 * TSkinMessage.
 */
#include "app/kit/SkinMessage.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "app/kit/Skin.h"

namespace kelvane::kit {
namespace {

TSkinMessage::NoticeSink& Sink() {
  static TSkinMessage::NoticeSink sink;
  return sink;
}

QMessageBox::Icon IconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return QMessageBox::Warning;
    case TMsgDlgType::mtError:
      return QMessageBox::Critical;
    case TMsgDlgType::mtConfirmation:
      return QMessageBox::Question;
    case TMsgDlgType::mtInformation:
      break;
  }
  return QMessageBox::Information;
}

}  // namespace

TSkinMessage::TSkinMessage(QObject* owner) : QObject(owner) {}

int TSkinMessage::MessageDlg(const QString& text, const QString& caption, TMsgDlgType type,
                             unsigned /*buttons: OK is the only one offered*/,
                             int /*helpContext: no help system here*/) {
  // The sink replaces the box entirely, and the call reports OK at once.
  if (Sink()) {
    Sink()(caption, text);
    return 1;
  }
  // With no active window, the box has no parent.
  QMessageBox box(IconOf(type), caption, text, QMessageBox::NoButton, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  const QString okText = skinData_ != nullptr
                             ? skinData_->Text(QStringLiteral("MSG_BTN_OK"), QStringLiteral("确定"))
                             : QStringLiteral("确定");
  QPushButton* ok = box.addButton(okText, QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  // Escape and closing the window both count as the one button, so every way out of the box gives
  // the same result.
  box.setEscapeButton(ok);
  box.exec();
  return 1;
}

void TSkinMessage::SetNoticeSink(NoticeSink sink) {
  Sink() = std::move(sink);
}

}  // namespace kelvane::kit
