// Notices: the modal, skinned message box through which the window tells the
// user everything.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace kelvane::kit {

class TSkinData;

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };

// The buttons a box offers; a notice offers OK only.
enum TMsgDlgButton : unsigned { mbOK = 1u };

class TSkinMessage : public QObject {
  Q_OBJECT
 public:
  explicit TSkinMessage(QObject* owner = nullptr);
  // The box takes the text of its buttons from the skin's texts.
  void SetSkinData(TSkinData* data) { skinData_ = data; }

  // Shows a modal box and returns when the user has closed it; the code
  // after the call therefore runs after the box is gone. Returns the
  // button's result (1 for OK).
  int MessageDlg(const QString& text, const QString& caption, TMsgDlgType type, unsigned buttons,
                 int helpContext);

  // What tests see instead of a box: the caption and the text, in the order
  // the notices come. An empty sink brings the box back.
  using NoticeSink = std::function<void(const QString& caption, const QString& text)>;
  static void SetNoticeSink(NoticeSink sink);

 private:
  TSkinData* skinData_ = nullptr;
};

}  // namespace kelvane::kit
