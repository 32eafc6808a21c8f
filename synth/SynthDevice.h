#pragma once
// The built-in General MIDI synthesizer: one output device played by an
// in-process software synthesizer with the system's GM sound font, heard
// through the desktop's audio output.
//
// Messages are played at the time they are due plus one constant latency,
// at the synthesizer's block nearest that time (TimedRenderer), by the audio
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
std::string SynthDeviceName(const std::string& sound_font);

class SynthDevice final : public MidiDeviceLayer {
 public:
  // context outlives the device.
  explicit SynthDevice(TSynthContext& context, SynthDeviceConfig config = {});
  ~SynthDevice() override;
  SynthDevice(const SynthDevice&) = delete;
  SynthDevice& operator=(const SynthDevice&) = delete;

  // One device (id 0, or kMidiMapper) when a sound font was found, else none.
  int DeviceCount() override;
  MidiResult DeviceName(int id, std::string& name) override;
  // One handle at a time: a second open answers kMidiAllocated. Fails with
  // kMidiNoDriver when no audio output opens.
  MidiResult Open(int id, MidiHandle& handle) override;
  using MidiDeviceLayer::ShortMessage;
  MidiResult ShortMessage(MidiHandle handle, std::uint32_t message, MidiTime due) override;
  // System-exclusive messages and resets act at once, after every message
  // sent before them.
  MidiResult PrepareLongMessage(MidiHandle handle, const std::uint8_t* data,
                                std::size_t length) override;
  MidiResult SendLongMessage(MidiHandle handle, const std::uint8_t* data,
                             std::size_t length) override;
  MidiResult UnprepareLongMessage(MidiHandle handle) override;
  MidiResult Reset(MidiHandle handle) override;
  // Latency() while handle is open.
  MidiClock::duration Latency(MidiHandle handle) override;
  MidiResult Close(MidiHandle handle) override;

  // The sound font in use ("" when none was found).
  std::string SoundFontPath() const { return synth_.Path(); }
  // What it shares with the process's other synthesizers (an offline render
  // of the same font finds it loaded).
  TSynthContext& Context() const { return context_; }
  // Plays the font of path from now on, the synthesizer starting over from
  // its power-on state, as after a new open (a running output restarts).
  // The font is read, and the new synthesizer's output opened, before the
  // new synthesizer takes over in one short step: messages sent meanwhile
  // play on the old one. false, why in reason and the font in use kept when
  // it does not load.
  bool SetSoundFont(const std::string& path, std::string& reason);
  // How many times this device has taken up a sound font (once per instance,
  // then once per SetSoundFont).
  int SoundFontLoads() const { return synth_.Loads(); }
  // The synthesizer played, from the first open on (nullptr before); its
  // channels tell what the messages played so far have set.
  const SynthEngine* Synth() const { return synth_.Engine(); }
  // The audio output of the last output that opened; "" before any did.
  std::string AudioDriver() const { return keeper_.Driver(); }
  // An audio output runs now (it pauses when idle).
  bool AudioRunning() const { return keeper_.Running(); }
  // How many times an audio output has started.
  int AudioStarts() const { return keeper_.Starts(); }
  // How long after it was due a message is heard now: the configured
  // latency, or more once an output's stream ran dry and grew its buffer.
  std::chrono::milliseconds Latency() const { return keeper_.Latency(); }
  // How many times it grew.
  int LatencyGrowths() const { return keeper_.LatencyGrowths(); }
  // See TimedRenderer.
  std::uint64_t LateMessages() const { return synth_.LateMessages(); }
  std::uint64_t SkippedNotes() const { return synth_.SkippedNotes(); }

  // Each step the latency grows, with the latency it grew to: on the
  // device's own thread, never the audio thread, with no lock of the
  // device's held. Set before the first open.
  std::function<void(std::chrono::milliseconds)> OnLatencyGrown;

 private:
  bool IsOpenHandle(MidiHandle handle) const;
  bool HandleMasterVolume(const std::uint8_t* body, std::size_t length);

  TSynthContext& context_;
  const SynthDeviceConfig config_;
  SynthFontSwap synth_;
  SynthOutputKeeper keeper_;

  // The handle. The timer's worker takes it for every message, so whoever
  // holds it runs at the worker's priority while it waits. Taken before the
  // synthesizer's lock, after the keeper's change lock.
  mutable TPriorityInheritanceMutex mutex_;
  MidiHandle open_handle_ = 0;
  MidiHandle last_handle_ = 0;
};
