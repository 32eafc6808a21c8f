#pragma once
// The built-in General MIDI synthesizer: one output device played by an
// in-process software synthesizer with the system's GM sound font, heard
// through the desktop's audio output.
//
// Messages are played at the time they are due plus one constant latency,
// at the synthesizer's block nearest that time (TTimedRenderer), by the audio
// output's thread; so neither the sender's wake-up delays nor the audio
// server's are heard. The audio output runs only while there is something to
// play: a note-on or program change starts it, and it pauses after IdleStop
// without notes. Starting and stopping belong to a thread of the device's
// own; only the first open (which must know an output opens) and a font
// change (which restarts a running output) wait for an audio server, and they
// do so holding no lock the messages and resets take: a sender never waits
// for an audio server. An output whose server went away and that waits for
// it is kept: what falls due meanwhile goes by unheard, and the beat joins its
// new stream as it joins any late one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "midi/MidiDevice.h"
#include "rt/PriorityInheritanceMutex.h"
#include "synth/SoundFont.h"
#include "synth/SynthContext.h"
#include "synth/SynthDeviceConfig.h"
#include "synth/SynthEngine.h"
#include "synth/SynthFontSwap.h"
#include "synth/SynthOutputKeeper.h"

// "Velmora GM Synth (FontName)", cut to kMidiDeviceNameMax bytes on a whole
// UTF-8 character; the bare name without a font.
std::string SynthDeviceName(const std::string& soundFont);

class TSynthDevice final : public TMidiDeviceLayer {
 public:
  // context outlives the device.
  explicit TSynthDevice(TSynthContext& context, TSynthDeviceConfig config = {});
  ~TSynthDevice() override;
  TSynthDevice(const TSynthDevice&) = delete;
  TSynthDevice& operator=(const TSynthDevice&) = delete;

  // One device (id 0, or kMidiMapper) when a sound font was found, else none.
  int DeviceCount() override;
  TMidiResult DeviceName(int id, std::string& name) override;
  // One handle at a time: a second open answers kMidiAllocated. Fails with
  // kMidiNoDriver when no audio output opens.
  TMidiResult Open(int id, TMidiHandle& handle) override;
  using TMidiDeviceLayer::ShortMessage;
  TMidiResult ShortMessage(TMidiHandle handle, std::uint32_t message, TMidiTime due) override;
  // System-exclusive messages and resets act at once, after every message
  // sent before them.
  TMidiResult PrepareLongMessage(TMidiHandle handle, const std::uint8_t* data,
                                 std::size_t length) override;
  TMidiResult SendLongMessage(TMidiHandle handle, const std::uint8_t* data,
                              std::size_t length) override;
  TMidiResult UnprepareLongMessage(TMidiHandle handle) override;
  TMidiResult Reset(TMidiHandle handle) override;
  // Latency() while handle is open.
  TMidiClock::duration Latency(TMidiHandle handle) override;
  TMidiResult Close(TMidiHandle handle) override;

  // The sound font in use ("" when none was found).
  std::string SoundFontPath() const { return FSynth.Path(); }
  // What it shares with the process's other synthesizers (an offline render
  // of the same font finds it loaded).
  TSynthContext& Context() const { return FContext; }
  // Plays the font of path from now on, the synthesizer starting over from
  // its power-on state, as after a new open (a running output restarts).
  // The font is read, and the new synthesizer's output opened, before the
  // new synthesizer takes over in one short step: messages sent meanwhile
  // play on the old one. false, why in reason and the font in use kept when
  // it does not load.
  bool SetSoundFont(const std::string& path, std::string& reason);
  // How many times this device has taken up a sound font (once per instance,
  // then once per SetSoundFont).
  int SoundFontLoads() const { return FSynth.Loads(); }
  // The synthesizer played, from the first open on (nullptr before); its
  // channels tell what the messages played so far have set.
  const TSynthEngine* Synth() const { return FSynth.Engine(); }
  // The audio output of the last output that opened; "" before any did.
  std::string AudioDriver() const { return FKeeper.Driver(); }
  // An audio output runs now (it pauses when idle).
  bool AudioRunning() const { return FKeeper.Running(); }
  // How many times an audio output has started.
  int AudioStarts() const { return FKeeper.Starts(); }
  // How long after it was due a message is heard now: the configured
  // latency, or more once an output's stream ran dry and grew its buffer.
  std::chrono::milliseconds Latency() const { return FKeeper.Latency(); }
  // How many times it grew.
  int LatencyGrowths() const { return FKeeper.LatencyGrowths(); }
  // See TTimedRenderer.
  std::uint64_t LateMessages() const { return FSynth.LateMessages(); }
  std::uint64_t SkippedNotes() const { return FSynth.SkippedNotes(); }

  // Each step the latency grows, with the latency it grew to: on the
  // device's own thread, never the audio thread, with no lock of the
  // device's held. Set before the first open.
  std::function<void(std::chrono::milliseconds)> OnLatencyGrown;

 private:
  bool IsOpenHandle(TMidiHandle handle) const;
  bool HandleMasterVolume(const std::uint8_t* body, std::size_t length);

  TSynthContext& FContext;
  const TSynthDeviceConfig FConfig;
  TSynthFontSwap FSynth;
  TSynthOutputKeeper FKeeper;

  // The handle. The timer's worker takes it for every message, so whoever
  // holds it runs at the worker's priority while it waits. Taken before the
  // synthesizer's lock, after the keeper's change lock.
  mutable TPriorityInheritanceMutex FMutex;
  TMidiHandle FOpenHandle = 0;
  TMidiHandle FLastHandle = 0;
};
