// The skin: one dark metallic look for every window of the program, its
// texts, and the frame of the main window.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QWidget>

namespace kelvane::kit {

// Keeps the skin inside the program, so that the look never depends on files
// beside the executable.
class TSkinStore : public QObject {
  Q_OBJECT
 public:
  explicit TSkinStore(QObject* owner = nullptr);
  // The skin's name, after the skin file it stands for.
  QString SkinName() const { return QStringLiteral("IMetal_Dark.skn"); }
  // The look as a Qt style sheet.
  const QString& StyleSheet() const;
};

// The skin's own texts (context menus, dialog buttons), by identifier.
class TSkinString : public QObject {
  Q_OBJECT
 public:
  explicit TSkinString(QObject* owner = nullptr);
  void SetText(const QString& id, const QString& text) { texts_.insert(id, text); }
  // The text of `id`; empty when the table has none.
  QString Text(const QString& id) const { return texts_.value(id); }

 private:
  QHash<QString, QString> texts_;
};

// The skin source of every skinned control: where the look and the texts
// come from.
class TSkinData : public QObject {
  Q_OBJECT
 public:
  explicit TSkinData(QObject* owner = nullptr);
  void SetSkinStore(TSkinStore* store);
  void SetSkinStrings(TSkinString* strings) { strings_ = strings; }
  TSkinString* SkinStrings() const { return strings_; }
  // A skin text, or `fallback` when no table or no entry gives one.
  QString Text(const QString& id, const QString& fallback) const;

 private:
  TSkinStore* store_ = nullptr;
  TSkinString* strings_ = nullptr;
};

// Draws the frame and caption of a window: the caption buttons it offers
// (none here), so the window can only be closed the way the program allows.
class TSkinForm : public QObject {
  Q_OBJECT
 public:
  explicit TSkinForm(QWidget* form);
  // Shows no caption buttons and no system menu at all.
  void HideBorderIcons();
  // Fixed client size and a single fixed border.
  void SetFixedClientSize(int width, int height);

 private:
  QWidget* form_;
};

}  // namespace kelvane::kit
