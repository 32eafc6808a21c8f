#pragma once
// What the window's controls make of keys and of the pointer resting on them.
// A hint shows only while the window's hint switch is on. Pick-lists and
// number fields change by a pick, their arrows or the arrow keys only: typed
// characters, input methods and the wheel leave them alone.

#include <QObject>
#include <QString>
#include <functional>
#include <set>

class QWidget;

class TKeyAndHintFilter : public QObject {
  Q_OBJECT

 public:
  // How long a shown hint stays up, in milliseconds.
  static constexpr int kHintHidePause = 4000;

  explicit TKeyAndHintFilter(QObject* parent = nullptr);

  // Every control of Window that has a hint by now shows it only while the
  // switch is on.
  void WatchHints(QWidget& window);
  // Control, and an open list of it, discard keys and wheel notches from now on.
  void DiscardKeysOf(QWidget& control);

  bool ShowHints() const { return FShowHints; }
  // Off also hides a hint that is up.
  void SetShowHints(bool show);

  // The key handlers of the key-discarding controls: true when the key is
  // discarded. Tab keys pass so that focus still moves.
  static bool DiscardsKeyDown(QObject* Sender, int Key);
  static bool DiscardsKeyPress(QObject* Sender, const QString& Key);

  // The menu key or Shift+F10 on a key-discarding control; the key is
  // discarded either way.
  std::function<void(QObject* control)> OnMenuKey;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // From a pick-list's list frame first shown: its list discards keys too.
  void WatchOpenList(QObject& frame);

  bool FShowHints = false;
  std::set<QObject*> FKeyDiscardingControls;
  std::set<QObject*> FPickLists;  // whose lists, once made, discard keys
};
