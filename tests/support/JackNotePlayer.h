#pragma once
// A second JACK client in the test with one MIDI output port: it plays a
// list of MIDI messages at known frames, counted from a cycle a little after
// Play, and notes each message's frame time on steady_clock as the cycle saw
// it (the cycle's start, measured from its own thread, plus the frame's
// offset), for a receiver to be set against. The process callback never
// allocates: the list and the times are in place before it is armed.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/JackCapture.h"

struct TPlayedMessage {
  std::uint32_t Frame = 0;  // from the first frame played
  std::uint8_t Bytes[3] = {};
  std::uint8_t Size = 3;
};

class TJackNotePlayer {
 public:
  using TClock = std::chrono::steady_clock;

  explicit TJackNotePlayer(const char* name = "velmora-player") {
    jack_status_t status{};
    FClient = jack_client_open(name, JackNoStartServer, &status);
    if (FClient == nullptr) return;
    FRate = static_cast<double>(jack_get_sample_rate(FClient));
    FOut = jack_port_register(FClient, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (FOut == nullptr || jack_set_process_callback(FClient, &TJackNotePlayer::Process, this) != 0 ||
        jack_activate(FClient) != 0) {
      jack_client_close(FClient);
      FClient = nullptr;
    }
  }
  ~TJackNotePlayer() {
    if (FClient != nullptr) jack_client_close(FClient);
  }
  TJackNotePlayer(const TJackNotePlayer&) = delete;
  TJackNotePlayer& operator=(const TJackNotePlayer&) = delete;

  bool Ok() const { return FClient != nullptr; }
  jack_client_t* Client() const { return FClient; }
  std::string PortName() const { return jack_port_name(FOut); }
  // Ports our output port is connected to.
  int Connections() const { return jack_port_connected(FOut); }

  // Plays the messages (frames in ascending order) from a cycle after this
  // one; the messages of an earlier Play must have been played.
  void Play(std::vector<TPlayedMessage> messages) {
    FMessages = std::move(messages);
    FTimes.assign(FMessages.size(), TClock::time_point{});
    FWriteTimes.assign(FMessages.size(), TClock::time_point{});
    FWritten.store(0, std::memory_order_relaxed);
    FStarted = false;
    FArmed.store(true, std::memory_order_release);
  }
  // Messages written into the port so far (of the last Play).
  std::size_t Written() const { return FWritten.load(std::memory_order_acquire); }
  bool Done() const { return !FArmed.load(std::memory_order_acquire); }
  // When message i's frame began, on steady_clock; valid once written.
  TClock::time_point FrameTime(std::size_t i) const { return FTimes[i]; }
  // When message i was written into the port, on steady_clock.
  TClock::time_point WriteTime(std::size_t i) const { return FWriteTimes[i]; }
  // The server's frame that message frames count from (of the last Play);
  // valid once the first is written.
  jack_nframes_t FirstFrame() const { return FFirstFramePublished.load(std::memory_order_acquire); }
  // Messages the port had no room for in their cycle.
  int Lost() const { return FLost.load(std::memory_order_acquire); }

 private:
  static int Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<TJackNotePlayer*>(arg);
    void* buffer = jack_port_get_buffer(self->FOut, frames);
    JackBufferTake(static_cast<const float*>(buffer));  // read by our listeners last cycle
    jack_midi_clear_buffer(buffer);
    if (self->FArmed.load(std::memory_order_acquire)) self->Write(buffer, frames);
    JackBufferHandOn(static_cast<const float*>(buffer));
    return 0;
  }

  void Write(void* buffer, jack_nframes_t frames) {
    const jack_nframes_t cycleStart = jack_last_frame_time(FClient);
    const auto cycleTime =
        TClock::now() - std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(
                            jack_frames_since_cycle_start(FClient) / FRate));
    if (!FStarted) {
      FStarted = true;
      FFirstFrame = cycleStart + frames;  // the next cycle's first frame
      FFirstFramePublished.store(FFirstFrame, std::memory_order_release);
    }
    std::size_t at = FWritten.load(std::memory_order_relaxed);
    while (at < FMessages.size()) {
      const TPlayedMessage& m = FMessages[at];
      const jack_nframes_t frame = FFirstFrame + m.Frame;
      if (static_cast<std::int32_t>(frame - (cycleStart + frames)) >= 0) break;  // a later cycle's
      const jack_nframes_t offset =
          static_cast<std::int32_t>(frame - cycleStart) < 0 ? 0 : frame - cycleStart;
      if (jack_midi_event_write(buffer, offset, m.Bytes, m.Size) != 0)
        FLost.fetch_add(1, std::memory_order_relaxed);
      FWriteTimes[at] = TClock::now();
      FTimes[at] = cycleTime + std::chrono::duration_cast<TClock::duration>(
                                   std::chrono::duration<double>(offset / FRate));
      ++at;
    }
    FWritten.store(at, std::memory_order_release);
    if (at == FMessages.size()) FArmed.store(false, std::memory_order_release);
  }

  jack_client_t* FClient = nullptr;
  jack_port_t* FOut = nullptr;
  double FRate = 48000;
  std::vector<TPlayedMessage> FMessages;
  std::vector<TClock::time_point> FTimes;
  std::vector<TClock::time_point> FWriteTimes;
  std::atomic<bool> FArmed{false};
  std::atomic<std::size_t> FWritten{0};
  std::atomic<int> FLost{0};
  bool FStarted = false;
  jack_nframes_t FFirstFrame = 0;
  std::atomic<jack_nframes_t> FFirstFramePublished{0};
};
