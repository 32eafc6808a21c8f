#pragma once
// The machine's MIDI input, as the program listens: our port on the ALSA
// sequencer where the machine has one, and on JACK where a server runs
// (PipeWire's included; none is ever started for us), each source's id
// prefixed by its back end. Our port is never offered as an output. Any
// thread; the opens take a few to some tens of milliseconds.

#include <memory>
#include <string>
#include <vector>

#include "midiin/MidiInput.h"

inline constexpr const char* kAlsaSeqSourcePrefix = "alsa:";
inline constexpr const char* kJackSourcePrefix = "jack:";

// Not yet started; nullptr when neither back end is there, with why each is
// not in `missing` (one line each).
std::unique_ptr<TMidiInput> OpenSystemMidiInput(std::string& missing);

// The machine's input as the program holds it from its start: made at once,
// opened by Start, which the window calls once it is up, so that JACK's
// answer (or the lack of one) is never waited for before the window shows.
// Until then, and when neither back end is there, it lists no source.
// Start and the calls below on one thread (the window's); the events on the
// back ends' threads.
class TSystemMidiInput : public TMidiInput {
 public:
  TSystemMidiInput() = default;
  TSystemMidiInput(const TSystemMidiInput&) = delete;
  TSystemMidiInput& operator=(const TSystemMidiInput&) = delete;

  bool Start() override;
  std::vector<TMidiSource> Sources() override;
  bool Connect(const std::string& sourceId) override;
  std::string Connected() override;
  // Why a back end is not there, one line each, once started.
  const std::string& Missing() const { return FMissing; }

 private:
  std::string FMissing;
  // Last, so it stops before the events it calls go.
  std::unique_ptr<TMidiInput> FInput;
};
