#include "app/KeyAndHintFilter.h"

#include <QAbstractItemView>
#include <QChildEvent>
#include <QComboBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QSpinBox>
#include <QToolTip>
#include <QWidget>

#include "app/WheelGuard.h"

TKeyAndHintFilter::TKeyAndHintFilter(QObject* parent) : QObject(parent) {}

void TKeyAndHintFilter::WatchHints(QWidget& window) {
  for (QWidget* control : window.findChildren<QWidget*>()) {
    if (!control->toolTip().isEmpty()) control->installEventFilter(this);
  }
}

void TKeyAndHintFilter::DiscardKeysOf(QWidget& control) {
  control.installEventFilter(this);
  FKeyDiscardingControls.insert(&control);
  IgnoreWheel(control);
  // An open list takes the keys itself; it only lets Escape close it. The
  // toolkit makes a pick-list's list when it first opens (or is asked for):
  // making every list here would hold up the window's start, so the frame
  // it comes in is watched until it shows, and the list from then on.
  auto* box = qobject_cast<QComboBox*>(&control);
  if (box == nullptr) return;
  FPickLists.insert(box);
  // Already made: watched at once.
  if (box->findChild<QAbstractItemView*>() != nullptr) {
    box->view()->installEventFilter(this);
    FKeyDiscardingControls.insert(box->view());
  }
}

void TKeyAndHintFilter::WatchOpenList(QObject& frame) {
  auto* box = qobject_cast<QComboBox*>(frame.parent());
  if (box == nullptr || FPickLists.count(box) == 0) return;
  frame.removeEventFilter(this);
  QAbstractItemView* list = box->view();
  list->installEventFilter(this);
  FKeyDiscardingControls.insert(list);
}

void TKeyAndHintFilter::SetShowHints(bool show) {
  FShowHints = show;
  if (!FShowHints) QToolTip::hideText();
}

bool TKeyAndHintFilter::DiscardsKeyDown(QObject* Sender, int Key) {
  if (Key == Qt::Key_Tab || Key == Qt::Key_Backtab) return false;
  // A number field steps on its arrow keys before the key is discarded.
  if ((Key == Qt::Key_Up || Key == Qt::Key_Down) && qobject_cast<QSpinBox*>(Sender) != nullptr)
    return false;
  return true;
}

bool TKeyAndHintFilter::DiscardsKeyPress(QObject*, const QString& Key) { return !Key.isEmpty(); }

bool TKeyAndHintFilter::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ToolTip: {
      auto* control = qobject_cast<QWidget*>(watched);
      if (control == nullptr || control->toolTip().isEmpty()) break;
      if (!FShowHints) {
        QToolTip::hideText();
        return true;
      }
      QString shown = control->toolTip();
      shown.remove(QLatin1Char('\r'));
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), shown, control, QRect(),
                         kHintHidePause);
      return true;
    }
    case QEvent::KeyPress: {
      if (FKeyDiscardingControls.count(watched) == 0) break;
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Menu ||
          (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
        if (OnMenuKey) OnMenuKey(watched);
        return true;
      }
      // Tab moves the focus on: it is no character to discard. An open list
      // keeps it, as it keeps every other key.
      if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
          qobject_cast<QAbstractItemView*>(watched) == nullptr)
        break;
      if (key->key() == Qt::Key_Escape && qobject_cast<QAbstractItemView*>(watched) != nullptr)
        break;
      return DiscardsKeyDown(watched, key->key()) || DiscardsKeyPress(watched, key->text());
    }
    case QEvent::InputMethod:
      if (FKeyDiscardingControls.count(watched) != 0) return true;
      break;
    case QEvent::ChildAdded: {
      QObject* child = static_cast<QChildEvent*>(event)->child();
      if (child->isWidgetType() && FPickLists.count(watched) != 0) child->installEventFilter(this);
      break;
    }
    case QEvent::Show:
      // The pick-list's list frame, before the list can take a key.
      if (FPickLists.count(watched->parent()) != 0) WatchOpenList(*watched);
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}
