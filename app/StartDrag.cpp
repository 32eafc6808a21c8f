/*
 * Routes drags through a replaceable process-wide hook. StartDrag calls the hook when one is set,
 * else QDrag::exec with the allowed actions.
 */
#include "app/StartDrag.h"

#include <QDrag>

namespace {

TStartDragHook& Hook() {
  static TStartDragHook hook;
  return hook;
}

}  // namespace

Qt::DropAction StartDrag(QDrag& drag, Qt::DropActions actions) {
  if (Hook()) return Hook()(drag);
  return drag.exec(actions);
}

TStartDragHook SetStartDragHook(TStartDragHook hook) {
  TStartDragHook old = std::move(Hook());
  Hook() = std::move(hook);
  return old;
}
