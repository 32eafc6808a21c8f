#include "app/DrumStyleHistory.h"

#include <QEvent>
#include <QLineEdit>
#include <QUndoStack>

#include "app/ComparableDrumStyle.h"

namespace {

const char* EditText(TDrumStyleEdit edit) {
  switch (edit) {
    case deStep:
      return "编辑鼓点";
    case deTrack:
      return "更改乐器";
    case deDescription:
      return "编辑描述";
    case deTimeSignature:
      return "更改拍号";
    case deTwoBars:
      return "更改小节数";
    case deReplace:
      return "替换鼓点";
  }
  return "";
}

// Steps of typed text share this id, so the stack offers them to mergeWith.
constexpr int kTypingId = 1;

}  // namespace

class TDrumStyleHistory::TStep : public QUndoCommand {
 public:
  TStep(TDrumStyleHistory& history, const TDrumStyleType& before, const TDrumStyleType& after,
        TDrumStyleEdit edit)
      : QUndoCommand(QString::fromUtf8(EditText(edit))),
        History(history),
        Before(before),
        After(after),
        Typing(edit == deDescription),
        Burst(history.TypingBurst) {}

  int id() const override { return Typing ? kTypingId : -1; }

  bool mergeWith(const QUndoCommand* other) override {
    const auto* next = static_cast<const TStep*>(other);
    if (!Typing || !next->Typing || next->Burst != Burst) return false;
    After = next->After;
    // Typed back to where it began: the stack drops the step.
    setObsolete(SameBytes(Before, After));
    return true;
  }

  void undo() override {
    if (!History.Quiet) History.Restore(Before);
  }
  void redo() override {
    if (!History.Quiet) History.Restore(After);
  }

  TDrumStyleHistory& History;
  const TDrumStyleType Before;
  TDrumStyleType After;
  const bool Typing;
  const int Burst;
};

TDrumStyleHistory::TDrumStyleHistory(TWindow window, QObject* parent)
    : QObject(parent), Window(std::move(window)) {
  for (QUndoStack*& stack : Stacks) {
    stack = new QUndoStack(this);
    stack->setUndoLimit(kUndoLimit);
    UndoGroup.addStack(stack);
  }
}

TDrumStyleHistory::~TDrumStyleHistory() {
  // The stacks, and the steps in them that point back here, go first.
  for (QUndoStack* stack : Stacks) delete stack;
}

TDrumStyleHistory::TShowing::TShowing(TDrumStyleHistory& history) : History(history) {
  ++History.ShowingDepth;
}

TDrumStyleHistory::TShowing::~TShowing() {
  if (--History.ShowingDepth == 0 && !History.Applying) History.ShowingEnded();
}

void TDrumStyleHistory::ShowingEnded() {
  Started = true;
  ++TypingBurst;
  Shown = ReadComparable();
  const int slot = Window.Slot();
  if (slot >= 0 && slot < kDrumStyleCount) {
    QUndoStack& stack = *Stacks[static_cast<std::size_t>(slot)];
    UndoGroup.setActiveStack(&stack);
    MoveToShown(stack, Shown);
  } else {
    UndoGroup.setActiveStack(nullptr);
  }
  if (Window.OnShownChange) Window.OnShownChange();
}

void TDrumStyleHistory::MoveToShown(QUndoStack& stack, const TDrumStyleType& shown) {
  // The state at position i is what step i - 1 left, or what the first step
  // began from; the latest one that matches is where the user is.
  for (int i = stack.index(); i >= 0 && stack.count() > 0; --i) {
    const auto* step = static_cast<const TStep*>(stack.command(i > 0 ? i - 1 : 0));
    if (!SameBytes(i > 0 ? step->After : step->Before, shown)) continue;
    Quiet = true;
    stack.setIndex(i);
    Quiet = false;
    return;
  }
  // Shown from outside the history (a drum style put in directly): no step
  // leads here any more.
  stack.clear();
}

void TDrumStyleHistory::Record(TDrumStyleEdit edit) {
  if (!Started || ShowingDepth > 0 || Applying) return;
  if (edit != deDescription) ++TypingBurst;
  const TDrumStyleType now = ReadComparable();
  if (SameBytes(now, Shown)) return;
  const TDrumStyleType before = Shown;
  Shown = now;
  Push(before, now, edit);
  if (Window.OnShownChange) Window.OnShownChange();
}

void TDrumStyleHistory::WatchTyping(QLineEdit& field) { field.installEventFilter(this); }

bool TDrumStyleHistory::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) ++TypingBurst;
  return QObject::eventFilter(watched, event);
}

void TDrumStyleHistory::Replace(const TDrumStyleType& d) {
  if (!Started) {
    Window.ShowAndCommit(d);
    return;
  }
  ++TypingBurst;
  const TDrumStyleType before = Shown;
  Restore(d);
  if (!SameBytes(before, Shown)) Push(before, Shown, deReplace);
}

void TDrumStyleHistory::Push(const TDrumStyleType& before, const TDrumStyleType& after,
                             TDrumStyleEdit edit) {
  QUndoStack* stack = UndoGroup.activeStack();
  if (stack == nullptr) return;
  Quiet = true;
  stack->push(new TStep(*this, before, after, edit));
  Quiet = false;
}

void TDrumStyleHistory::Restore(const TDrumStyleType& d) {
  ++TypingBurst;
  Applying = true;
  Window.ShowAndCommit(d);
  Applying = false;
  Shown = ReadComparable();
  if (Window.OnShownChange) Window.OnShownChange();
}

TDrumStyleType TDrumStyleHistory::ReadComparable() const {
  return ComparableDrumStyle(Window.Read());
}
