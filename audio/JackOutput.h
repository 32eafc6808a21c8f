#pragma once
// The synthesizer's own JACK client: two output ports connected to the
// system's playback ports, rendered into straight from the server's process
// callback. The server sets the period and the sample rate; we never start a
// server of our own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/AudioOutput.h"

// The synthesizer's output "jack"; nullptr when no server runs.
std::unique_ptr<TAudioOutput> OpenJackOutput(const TAudioFormat& format,
                                             TAudioOutput::TRenderFn render);

class TJackOutput final : public TAudioOutput {
 public:
  struct TFormat {
    // Asked for only: the server runs at its own rate (SampleRate()).
    double SampleRate = 48000.0;
  };

  // Connects to the default server (JACK_DEFAULT_SERVER), quietly; nullptr
  // when none runs. `render` is called on the server's real-time thread with
  // whatever period the server runs, so it must neither block nor allocate.
  static std::unique_ptr<TJackOutput> Open(const TFormat& format, TRenderFn render);
  ~TJackOutput() override;
  // The rate the server runs at, which the device must render at.
  double SampleRate() const override { return FRate; }
  // The server went away; no block is rendered any more.
  bool Failed() const override { return FFailed.load(std::memory_order_acquire); }
  TJackOutput(const TJackOutput&) = delete;
  TJackOutput& operator=(const TJackOutput&) = delete;

 private:
  TJackOutput(TRenderFn render, void* client, void* left, void* right);
  static int Process(std::uint32_t frames, void* self);
  static void Shutdown(void* self);
  std::optional<TClock::duration> Heard() const;
  void ConnectToPlayback();

  const TRenderFn FRender;
  void* const FClient;  // jack_client_t and jack_port_t, kept out of this header
  void* const FLeft;
  void* const FRight;
  const double FRate;
  std::atomic<bool> FFailed{false};
};
