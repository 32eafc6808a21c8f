#pragma once
// One input over several back ends (the ALSA sequencer and JACK, when the
// machine has both): their sources side by side, each id prefixed by its
// back end's, so a kept choice names the same source on the next run
// whichever back ends are there then. One source is listened to at a time:
// connecting one leaves every other back end connected to none.

#include <memory>
#include <string>
#include <vector>

#include "midiin/MidiInput.h"

struct TMidiInputBackEnd {
  std::string Prefix;  // e.g. "alsa:"; sources' ids are Prefix + the back end's id
  std::unique_ptr<TMidiInput> Input;
};

class TComposedMidiInput final : public TMidiInput {
 public:
  explicit TComposedMidiInput(std::vector<TMidiInputBackEnd> backEnds);
  TComposedMidiInput(const TComposedMidiInput&) = delete;
  TComposedMidiInput& operator=(const TComposedMidiInput&) = delete;

  // True when any back end runs.
  bool Start() override;
  std::vector<TMidiSource> Sources() override;
  bool Connect(const std::string& sourceId) override;
  std::string Connected() override;

 private:
  std::vector<TMidiInputBackEnd> FBackEnds;
};
