/*
 * Opens the machine's MIDI input on the ALSA sequencer and on JACK, each tried on its own with a
 * failure line added to a text, and wraps whatever opened in one composed input. TSystemMidiInput
 * puts that open off until Start, then relays the input's note-on and source events to its own
 * handlers, and answers with no sources and an empty id while nothing is open.
 */
#include "devices/SystemMidiInput.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "midiin/AlsaSeqMidiInput.h"
#include "midiin/ComposedMidiInput.h"
#include "midiin/JackMidiInput.h"

std::unique_ptr<TMidiInput> OpenSystemMidiInput(std::string& missing) {
  missing.clear();
  std::vector<TMidiInputBackEnd> backEnds;
  std::string error;
  // Without the device, alsa-lib would say so on the terminal at every start.
  std::error_code ec;
  if (!std::filesystem::exists("/dev/snd/seq", ec))
    missing += "ALSA sequencer: no /dev/snd/seq\n";
  else if (std::unique_ptr<TMidiInput> alsa = TAlsaSeqMidiInput::Open(error))
    backEnds.push_back({kAlsaSeqSourcePrefix, std::move(alsa)});
  else
    missing += "ALSA sequencer: " + error + "\n";
  // Cleared so that a JACK failure line never carries the ALSA text.
  error.clear();
  if (std::unique_ptr<TMidiInput> jack = TJackMidiInput::Open(error))
    backEnds.push_back({kJackSourcePrefix, std::move(jack)});
  else
    missing += "JACK: " + error + "\n";
  if (backEnds.empty()) return nullptr;
  // Composed even over one back end, so that the ids have one form whichever
  // back ends a run finds.
  return std::make_unique<TComposedMidiInput>(std::move(backEnds));
}

bool TSystemMidiInput::Start() {
  // A second Start keeps the open input; after a failed open FInput stays null and the next Start
  // tries again.
  if (FInput != nullptr) return true;
  FInput = OpenSystemMidiInput(FMissing);
  if (FInput == nullptr) return false;
  FInput->OnNoteOn = [this](int note, int velocity, TMidiTime time) {
    if (OnNoteOn) OnNoteOn(note, velocity, time);
  };
  FInput->OnSourcesChanged = [this] {
    if (OnSourcesChanged) OnSourcesChanged();
  };
  return FInput->Start();
}

std::vector<TMidiSource> TSystemMidiInput::Sources() {
  return FInput != nullptr ? FInput->Sources() : std::vector<TMidiSource>{};
}

bool TSystemMidiInput::Connect(const std::string& sourceId) {
  if (FInput == nullptr) return sourceId.empty();
  return FInput->Connect(sourceId);
}

std::string TSystemMidiInput::Connected() {
  return FInput != nullptr ? FInput->Connected() : std::string();
}
