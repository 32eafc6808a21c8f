/*
 * Keeps the sources, the connection, the start flag and every Connect argument under FMutex. The
 * test-side calls change that state, then fire OnSourcesChanged or OnNoteOn after the lock is
 * released, so a handler may call back into Sources or Connect.
 */
#include "tests/support/RecordingMidiInput.h"

#include <algorithm>
#include <utility>

TRecordingMidiInput::TRecordingMidiInput(std::vector<TMidiSource> sources)
    : FSources(std::move(sources)) {}

void TRecordingMidiInput::SetSources(std::vector<TMidiSource> sources) {
  bool started = false;
  {
    std::lock_guard lock(FMutex);
    FSources = std::move(sources);
    const bool stillThere = std::any_of(FSources.begin(), FSources.end(),
                                        [&](const TMidiSource& s) { return s.Id == FConnected; });
    // A connection whose source has gone is dropped, so Play returns false from then on.
    if (!stillThere) FConnected.clear();
    started = FStarted;
  }
  // Sources set before Start are taken without any event.
  if (started && OnSourcesChanged) OnSourcesChanged();
}

void TRecordingMidiInput::SetConnectAccepted(bool accepted) {
  std::lock_guard lock(FMutex);
  FAccepted = accepted;
}

bool TRecordingMidiInput::Play(int note, int velocity, TMidiTime time) {
  {
    std::lock_guard lock(FMutex);
    // The check is made under the lock, and the event is called without it.
    if (!FStarted || FConnected.empty()) return false;
  }
  if (OnNoteOn) OnNoteOn(note, velocity, time);
  return true;
}

std::vector<std::string> TRecordingMidiInput::ConnectCalls() const {
  std::lock_guard lock(FMutex);
  return FConnectCalls;
}

int TRecordingMidiInput::StartCalls() const {
  std::lock_guard lock(FMutex);
  return FStartCalls;
}

bool TRecordingMidiInput::Start() {
  std::lock_guard lock(FMutex);
  ++FStartCalls;
  FStarted = true;
  return true;
}

std::vector<TMidiSource> TRecordingMidiInput::Sources() {
  std::lock_guard lock(FMutex);
  return FSources;
}

bool TRecordingMidiInput::Connect(const std::string& sourceId) {
  std::lock_guard lock(FMutex);
  FConnectCalls.push_back(sourceId);
  // Cleared first, so a refused Connect leaves no source connected. An empty id only disconnects
  // and returns true.
  FConnected.clear();
  if (sourceId.empty()) return true;
  const bool listed = std::any_of(FSources.begin(), FSources.end(),
                                  [&](const TMidiSource& s) { return s.Id == sourceId; });
  if (!listed || !FAccepted) return false;
  FConnected = sourceId;
  return true;
}

std::string TRecordingMidiInput::Connected() {
  std::lock_guard lock(FMutex);
  return FConnected;
}
