#pragma once
// The undo history of the drum styles: one stack per slot of the bank, kept
// while the program runs, with the shown slot's stack the active one of the
// group. A step holds the shown drum style before and after one change of the
// user, in the form ComparableDrumStyle gives; undoing or redoing it shows
// that drum style and commits it, as a paste does, so test playback follows.

#include <QObject>
#include <QUndoGroup>
#include <array>
#include <functional>

#include "styles/StyleTypes.h"

class QLineEdit;
class QUndoStack;

// What a step changed: its text, and whether typed text merges into it.
enum TDrumStyleEdit {
  deStep,         // a step or a beat of a pattern row
  deTrack,        // a track's switch, volume or drum
  deDescription,  // typing in the description
  deTimeSignature,
  deTwoBars,
  deReplace,  // the whole drum style: a paste, an import
  deTake,     // every hit of a take recorded while the test played
};

class TDrumStyleHistory : public QObject {
  Q_OBJECT

 public:
  // Steps kept per slot; the oldest go first.
  static constexpr int kUndoLimit = 500;

  struct TWindow {
    // The drum style the controls hold now.
    std::function<TDrumStyleType()> Read;
    // The slot shown (0..71; -1 for none: nothing is recorded then).
    std::function<int()> Slot;
    // Shows d in the controls and commits it.
    std::function<void(const TDrumStyleType& d)> ShowAndCommit;
    // Called after anything the history saw changed what is shown.
    std::function<void()> OnShownChange;
  };

  explicit TDrumStyleHistory(TWindow window, QObject* parent = nullptr);
  ~TDrumStyleHistory() override;

  QUndoGroup& Group() { return FUndoGroup; }

  // Held while a drum style is put into the controls, whose handlers then run
  // as if the user had changed them: nothing is recorded meanwhile. When the
  // outermost one ends (a drum style chosen, or start-up), the shown slot's
  // stack becomes the active one and goes back to the step that matches
  // what is shown: edits that were never committed are gone from the
  // controls, and stay behind as steps to redo.
  class TShowing {
   public:
    explicit TShowing(TDrumStyleHistory& history);
    ~TShowing();
    TShowing(const TShowing&) = delete;
    TShowing& operator=(const TShowing&) = delete;

   private:
    TDrumStyleHistory& FHistory;
  };

  // After a handler of the user's change: one step from the drum style shown
  // before to the one the controls hold now, when they differ. Typed text
  // goes into the same step until anything else happens or the field loses
  // its focus; so do a take's hits as they are written, until anything else
  // happens or the next take begins (an undo in the middle of a take thus
  // gives back the drum style as it was before the take).
  void Record(TDrumStyleEdit edit);
  // What is recorded next is a step of its own, not added to the last.
  void EndStep() { ++FTypingBurst; }
  // Ends the step that typing into field adds to when field loses its focus.
  void WatchTyping(QLineEdit& field);

  // Shows and commits d as one step.
  void Replace(const TDrumStyleType& d);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class TStep;

  void Push(const TDrumStyleType& before, const TDrumStyleType& after, TDrumStyleEdit edit);
  // By undo and redo.
  void Restore(const TDrumStyleType& d);
  void ShowingEnded();
  void MoveToShown(QUndoStack& stack, const TDrumStyleType& shown);
  TDrumStyleType ReadComparable() const;

  TWindow FWindow;
  QUndoGroup FUndoGroup;
  std::array<QUndoStack*, kDrumStyleCount> FStacks{};
  // The drum style shown as of the last step, undo, redo or show.
  TDrumStyleType FShown{};
  // Nothing is recorded before the first drum style has been shown.
  bool FStarted = false;
  int FShowingDepth = 0;
  // Set while a step is pushed (its first redo has already happened) and
  // while the stack moves without touching the controls.
  bool FQuiet = false;
  // Set while the history itself shows a drum style.
  bool FApplying = false;
  // Typed text merges into the step of the same burst only.
  int FTypingBurst = 0;
};
