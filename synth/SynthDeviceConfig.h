#pragma once
// How a built-in synthesizer device is set up: what its parts (the device,
// the output keeper, the font swap) are made with.

#include <chrono>
#include <string>
#include <vector>

#include "audio/AudioOutputs.h"

// What the latency keeps beyond an output's own buffer: the block being
// rendered and a sender woken up late.
inline constexpr std::chrono::milliseconds kLatencyOverBuffer{9};

// Name the synthesizer shows in the device list, followed by its font's.
inline constexpr char kSynthDeviceName[] = "Velmora GM Synth";

struct TSynthDeviceConfig {
  // Audio outputs tried in order, by their name in Outputs; the first that
  // opens wins.
  std::vector<std::string> AudioDrivers{"pulseaudio", "alsa", "jack", "sdl2"};
  // Empty: the system's (SystemAudioOutputs).
  TAudioOutputTable Outputs;
  // Sound font file; empty = the first of DefaultSoundFontPaths() that exists.
  std::string SoundFont;
  // Load the font on a thread of the device's own from its creation on, so
  // that no open waits for a large font: notes played before it is there are
  // not heard, programs chosen before take effect when it comes. Otherwise
  // the first open loads it.
  bool LoadSoundFontEarly = false;
  // Asked of the output; the synthesizer renders at the rate the output
  // runs at (a JACK server's own).
  double SampleRate = 48000.0;
  // Frames per audio block: 128 frames at 48 kHz = 2.7 ms. Messages are
  // placed inside blocks, so the block does not set the timing. PulseAudio
  // keeps the latency less kLatencyOverBuffer queued (24 ms at 33 ms,
  // device latency included); the other drivers keep Periods blocks.
  int PeriodSize = 128;
  int Periods = 8;
  // How long after it was due a message is heard, at first. PulseAudio says
  // how long its buffer takes, so this is the whole latency there: 33 ms
  // keeps 24 ms queued (an output thread woken that late is not heard), the
  // block being rendered and a sender woken up to about 6 ms late;
  // PipeWire's pulse server keeps the same. A stream that started with
  // 16 ms queued ran dry now and then in its first second on a loaded
  // machine; with 24 ms it did not (bench/heard-timing-editor.sh). Each
  // time the stream runs dry all the same, the buffer grows by a step, and
  // the latency with it (one interval of the beat is that much longer), up
  // to MaxLatency; the next output starts where it got to (Latency()). JACK
  // says too (the sound card's playback latency), so 33 ms holds there
  // while the server's period times its periods stays below about 28 ms
  // (512 x 2 at 48 kHz = 21.3 ms). The other drivers do not say: their
  // buffer comes on top.
  std::chrono::milliseconds Latency{33};
  std::chrono::milliseconds MaxLatency{100};
  // The output pauses after this long without a note-on (2 s after a lone
  // program change) and with no voice sounding; a closed device's output
  // stops after CloseGrace.
  std::chrono::milliseconds IdleStop{10000};
  std::chrono::milliseconds CloseGrace{1000};
};
