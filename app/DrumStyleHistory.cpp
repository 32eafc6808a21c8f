/*
 * Keeps one QUndoStack per drum style slot in a QUndoGroup and turns each change of the user into
 * a step holding the comparable drum style before and after it. Record and Replace push steps onto
 * the active stack, and undo and redo go through Restore, which shows and commits through the
 * window's callbacks. FQuiet keeps a step from touching the controls when it is pushed or when
 * MoveToShown moves the index. FApplying keeps the handlers that Restore sets off from recording,
 * and FTypingBurst decides which steps merge.
 */
#include "app/DrumStyleHistory.h"

#include <QEvent>
#include <QLineEdit>
#include <QUndoStack>

#include "app/ComparableDrumStyle.h"

namespace {

// The undo text of each kind of edit; a value outside the enum gets empty text.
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
    case deTake:
      return "录音";
  }
  return "";
}

// Steps of typed text share this id, and the steps of a take theirs, so the
// stack offers each to mergeWith.
constexpr int kTypingId = 1;
constexpr int kTakeId = 2;

// QUndoStack never merges a step whose id is -1, so every edit but typing and takes is a step of
// its own.
int MergingId(TDrumStyleEdit edit) {
  if (edit == deDescription) return kTypingId;
  if (edit == deTake) return kTakeId;
  return -1;
}

}  // namespace

class TDrumStyleHistory::TStep : public QUndoCommand {
 public:
  TStep(TDrumStyleHistory& history, const TDrumStyleType& before, const TDrumStyleType& after,
        TDrumStyleEdit edit)
      : QUndoCommand(QString::fromUtf8(EditText(edit))),
        History(history),
        Before(before),
        After(after),
        Id(MergingId(edit)),
        Burst(history.FTypingBurst) {}

  int id() const override { return Id; }

  // The stack offers only the step pushed on top with the same id, and only TSteps are pushed,
  // hence the cast. Example: typing "a" then "b" in one burst gives one step from the old text to
  // "ab"; a lost focus in between raises the burst and gives two.
  bool mergeWith(const QUndoCommand* other) override {
    const auto* next = static_cast<const TStep*>(other);
    if (Id < 0 || next->Id != Id || next->Burst != Burst) return false;
    After = next->After;
    // Back to where it began: the stack drops the step.
    setObsolete(SameBytes(Before, After));
    return true;
  }

  void undo() override {
    if (!History.FQuiet) History.Restore(Before);
  }
  void redo() override {
    if (!History.FQuiet) History.Restore(After);
  }

  TDrumStyleHistory& History;
  const TDrumStyleType Before;
  TDrumStyleType After;
  const int Id;
  const int Burst;
};

TDrumStyleHistory::TDrumStyleHistory(TWindow window, QObject* parent)
    : QObject(parent), FWindow(std::move(window)) {
  for (QUndoStack*& stack : FStacks) {
    stack = new QUndoStack(this);
    stack->setUndoLimit(kUndoLimit);
    FUndoGroup.addStack(stack);
  }
}

TDrumStyleHistory::~TDrumStyleHistory() {
  // The stacks, and the steps in them that point back here, go first.
  for (QUndoStack* stack : FStacks) delete stack;
}

TDrumStyleHistory::TShowing::TShowing(TDrumStyleHistory& history) : FHistory(history) {
  ++FHistory.FShowingDepth;
}

// Only the outermost TShowing syncs the stack, and not while Restore shows a drum style: that show
// would otherwise move the index in the middle of an undo.
TDrumStyleHistory::TShowing::~TShowing() {
  if (--FHistory.FShowingDepth == 0 && !FHistory.FApplying) FHistory.ShowingEnded();
}

// Raising the burst keeps later typing from merging into a step from before the show. A slot out
// of range leaves no active stack, and Push then records nothing.
void TDrumStyleHistory::ShowingEnded() {
  FStarted = true;
  ++FTypingBurst;
  FShown = ReadComparable();
  const int slot = FWindow.Slot();
  if (slot >= 0 && slot < kDrumStyleCount) {
    QUndoStack& stack = *FStacks[static_cast<std::size_t>(slot)];
    FUndoGroup.setActiveStack(&stack);
    MoveToShown(stack, FShown);
  } else {
    FUndoGroup.setActiveStack(nullptr);
  }
  if (FWindow.OnShownChange) FWindow.OnShownChange();
}

void TDrumStyleHistory::MoveToShown(QUndoStack& stack, const TDrumStyleType& shown) {
  // The state at position i is what step i - 1 left, or what the first step
  // began from; the latest one that matches is where the user is.
  for (int i = stack.index(); i >= 0 && stack.count() > 0; --i) {
    // Example: steps A to B and B to C, index 2, B shown. At i = 2 step 1's After is C, so the
    // search goes on; at i = 1 step 0's After is B, so the index becomes 1 and B to C stays to
    // redo. Only positions at or below the current index are searched.
    const auto* step = static_cast<const TStep*>(stack.command(i > 0 ? i - 1 : 0));
    if (!SameBytes(i > 0 ? step->After : step->Before, shown)) continue;
    FQuiet = true;
    stack.setIndex(i);
    FQuiet = false;
    return;
  }
  // Shown from outside the history (a drum style put in directly): no step
  // leads here any more.
  stack.clear();
}

void TDrumStyleHistory::Record(TDrumStyleEdit edit) {
  if (!FStarted || FShowingDepth > 0 || FApplying) return;
  // Any other edit raises the burst, so later typing starts a new step even when this edit pushes
  // none.
  if (edit != deDescription && edit != deTake) ++FTypingBurst;
  const TDrumStyleType now = ReadComparable();
  if (SameBytes(now, FShown)) return;
  const TDrumStyleType before = FShown;
  FShown = now;
  Push(before, now, edit);
  if (FWindow.OnShownChange) FWindow.OnShownChange();
}

void TDrumStyleHistory::WatchTyping(QLineEdit& field) { field.installEventFilter(this); }

bool TDrumStyleHistory::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) ++FTypingBurst;
  return QObject::eventFilter(watched, event);
}

// Restore sets FApplying, so the handlers it sets off record nothing. The whole replacement is one
// step, pushed only when the shown style changed.
void TDrumStyleHistory::Replace(const TDrumStyleType& d) {
  if (!FStarted) {
    FWindow.ShowAndCommit(d);
    return;
  }
  ++FTypingBurst;
  const TDrumStyleType before = FShown;
  Restore(d);
  if (!SameBytes(before, FShown)) Push(before, FShown, deReplace);
}

void TDrumStyleHistory::Push(const TDrumStyleType& before, const TDrumStyleType& after,
                             TDrumStyleEdit edit) {
  QUndoStack* stack = FUndoGroup.activeStack();
  if (stack == nullptr) return;
  FQuiet = true;
  stack->push(new TStep(*this, before, after, edit));
  FQuiet = false;
}

void TDrumStyleHistory::Restore(const TDrumStyleType& d) {
  ++FTypingBurst;
  FApplying = true;
  FWindow.ShowAndCommit(d);
  FApplying = false;
  // FShown is read back from the controls rather than taken from d, so later comparisons match
  // what the controls hold.
  FShown = ReadComparable();
  if (FWindow.OnShownChange) FWindow.OnShownChange();
}

TDrumStyleType TDrumStyleHistory::ReadComparable() const {
  return ComparableDrumStyle(FWindow.Read());
}
