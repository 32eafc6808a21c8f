#pragma once
// A MIDI input: our own input port on one of the machine's MIDI systems,
// connected to one source (a keyboard, drum pads, another program) or to
// none. One class per back end implements it (JACK, the ALSA sequencer; a
// recording double in the tests). Every note-on that arrives is reported on
// the back end's own thread with the moment it arrived, on the clock the
// output schedules by, so a caller can set a hit against what it heard.

#include <functional>
#include <string>
#include <vector>

#include "midi/MidiDevice.h"

// One source our port can listen to.
struct TMidiSource {
  std::string Id;    // stays the same while the source exists and across runs; kept in settings
  std::string Name;  // what the user sees

  bool operator==(const TMidiSource&) const = default;
};

class TMidiInput {
 public:
  virtual ~TMidiInput() = default;

  // Called on the back end's thread for every note-on with a velocity above
  // zero (a note-on at velocity 0 is a note-off and is not reported), in the
  // order they arrived. Set both events before Start.
  std::function<void(int note, int velocity, TMidiTime time)> OnNoteOn;
  // Called on the back end's thread when sources may have come or gone;
  // Sources() then lists the machine as it is.
  std::function<void()> OnSourcesChanged;

  // Begins reporting; false when the back end cannot run.
  virtual bool Start() = 0;
  // The machine's MIDI sources, ours left out.
  virtual std::vector<TMidiSource> Sources() = 0;
  // Listens to the source of that id only, or to none for an empty id.
  // False (and connected to none) when there is no such source or it refuses.
  virtual bool Connect(const std::string& sourceId) = 0;
  // The id of the source listened to, or empty.
  virtual std::string Connected() = 0;
};
