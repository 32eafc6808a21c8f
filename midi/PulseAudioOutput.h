#pragma once
// The synthesizer's own PulseAudio stream (PipeWire desktops answer it too):
// a thread that renders small blocks and writes them to the server, with a
// buffer we choose and the server's own word on how long until each block is
// heard. FluidSynth's PulseAudio driver asks for a buffer of one block, which
// the server cannot keep filled under ordinary load; every drop-out then
// delays all that follows.

#include <atomic>
#include <memory>
#include <thread>

#include "midi/AudioOutput.h"

// The synthesizer's output "pulseaudio": blocks of format.BlockFrames, four of
// them queued (see SynthDeviceConfig). nullptr when no server answers.
std::unique_ptr<AudioOutput> OpenPulseAudioOutput(const AudioFormat& format,
                                                  AudioOutput::RenderFn render);

class PulseAudioOutput final : public AudioOutput {
 public:
  struct Format {
    double SampleRate = 48000.0;
    int BlockFrames = 240;   // rendered and written at a time
    int BufferFrames = 480;  // what the server keeps queued ahead of the sound
  };

  // Connects to the default server and starts the thread; nullptr when no
  // server answers.
  static std::unique_ptr<PulseAudioOutput> Open(const Format& format, RenderFn render);
  ~PulseAudioOutput() override;
  // The server went away; the thread has ended.
  bool Failed() const override { return failed_.load(std::memory_order_acquire); }
  PulseAudioOutput(const PulseAudioOutput&) = delete;
  PulseAudioOutput& operator=(const PulseAudioOutput&) = delete;

 private:
  PulseAudioOutput(const Format& format, RenderFn render, void* stream);
  void Run();

  const Format format_;
  const RenderFn render_;
  void* const stream_;  // pa_simple, kept out of this header
  std::atomic<bool> quit_{false};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};
