/*
 * Hands each accessibility event to Qt and then to an optional watcher kept in one function-local
 * static, which SetAccessibleEventWatcher swaps out and returns.
 */
#include "app/AccessibleEvents.h"

#include <QAccessible>

namespace {
TAccessibleEventWatcher& Watcher() {
  static TAccessibleEventWatcher watcher;
  return watcher;
}
}  // namespace

void SendAccessibleEvent(QAccessibleEvent& event) {
  QAccessible::updateAccessibility(&event);
  if (Watcher()) Watcher()(event);
}

TAccessibleEventWatcher SetAccessibleEventWatcher(TAccessibleEventWatcher watcher) {
  TAccessibleEventWatcher old = std::move(Watcher());
  Watcher() = std::move(watcher);
  return old;
}
