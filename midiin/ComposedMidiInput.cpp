/*
 * Joins several MIDI inputs into one: each back end's events are forwarded to this object's,
 * Sources lists every back end's sources under its prefix, Connect gives the id to the back end
 * whose prefix it starts with and disconnects all others, and Connected reports the first back end
 * that has a connection.
 */
#include "midiin/ComposedMidiInput.h"

#include <utility>

// The lambdas hold this; with copying deleted the object can be neither copied nor moved, so the
// pointer stays valid for its lifetime.
TComposedMidiInput::TComposedMidiInput(std::vector<TMidiInputBackEnd> backEnds)
    : FBackEnds(std::move(backEnds)) {
  // Set before any back end starts; this object's own events are set before
  // its Start, so the back ends' threads only ever read them.
  for (TMidiInputBackEnd& backEnd : FBackEnds) {
    backEnd.Input->OnNoteOn = [this](int note, int velocity, TMidiTime time) {
      if (OnNoteOn) OnNoteOn(note, velocity, time);
    };
    backEnd.Input->OnSourcesChanged = [this] {
      if (OnSourcesChanged) OnSourcesChanged();
    };
  }
}

bool TComposedMidiInput::Start() {
  bool any = false;
  // Start is called before the `||`, so every back end starts even after one has succeeded.
  for (TMidiInputBackEnd& backEnd : FBackEnds) any = backEnd.Input->Start() || any;
  return any;
}

std::vector<TMidiSource> TComposedMidiInput::Sources() {
  std::vector<TMidiSource> sources;
  for (TMidiInputBackEnd& backEnd : FBackEnds)
    for (TMidiSource& source : backEnd.Input->Sources())
      sources.push_back({backEnd.Prefix + source.Id, std::move(source.Name)});
  return sources;
}

bool TComposedMidiInput::Connect(const std::string& sourceId) {
  // True from the start only for the empty id; an id no prefix matches leaves every back end
  // disconnected and returns false.
  bool connected = sourceId.empty();
  for (TMidiInputBackEnd& backEnd : FBackEnds) {
    const bool ours = !sourceId.empty() && sourceId.starts_with(backEnd.Prefix);
    if (ours)
      connected = backEnd.Input->Connect(sourceId.substr(backEnd.Prefix.size()));
    else
      backEnd.Input->Connect("");
  }
  return connected;
}

std::string TComposedMidiInput::Connected() {
  for (TMidiInputBackEnd& backEnd : FBackEnds) {
    std::string id = backEnd.Input->Connected();
    if (!id.empty()) return backEnd.Prefix + id;
  }
  return {};
}
