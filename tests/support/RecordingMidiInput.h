#pragma once
// A MIDI input that a test plays: a list of sources the test sets (setting
// it is a source coming or going), the choices made of them recorded, and
// note-ons fed by the test, reported on the thread that feeds them as a back
// end reports on its own. Thread-safe; the events are never called with its
// lock held.

#include <mutex>
#include <string>
#include <vector>

#include "midiin/MidiInput.h"

class TRecordingMidiInput final : public TMidiInput {
 public:
  explicit TRecordingMidiInput(std::vector<TMidiSource> sources = {});

  // --- What the test does ---
  // The machine's sources change: OnSourcesChanged once started. A connected
  // source that is no longer listed leaves the input connected to none.
  void SetSources(std::vector<TMidiSource> sources);
  // Connect refuses every source while false (as a source busy elsewhere).
  void SetConnectAccepted(bool accepted);
  // A note-on from the connected source (velocity 1..127), reported through
  // OnNoteOn at `time`; false, and nothing reported, while none is connected
  // or before Start.
  bool Play(int note, int velocity, TMidiTime time = TMidiClock::now());

  // --- What the test reads ---
  // Every Connect call's argument, in order.
  std::vector<std::string> ConnectCalls() const;
  int StartCalls() const;

  // --- TMidiInput ---
  bool Start() override;
  std::vector<TMidiSource> Sources() override;
  bool Connect(const std::string& sourceId) override;
  std::string Connected() override;

 private:
  mutable std::mutex FMutex;
  std::vector<TMidiSource> FSources;
  std::string FConnected;
  bool FAccepted = true;
  bool FStarted = false;
  int FStartCalls = 0;
  std::vector<std::string> FConnectCalls;
};
