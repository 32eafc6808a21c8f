#pragma once
// MIDI input through JACK: a client of our own with one MIDI in port,
// listening to another client's MIDI output port. An event's time is its
// frame's: when the cycle began plus its offset in the cycle. The process
// callback only copies each event, with that time, into a ring buffer of
// fixed size; a
// worker thread of ours reads the note-ons out of it and reports them, so
// nothing a caller does on OnNoteOn can hold up the server's cycle.

#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midiin/MidiBytes.h"
#include "midiin/MidiInput.h"

// The names our client and port ask JACK for; a server that refuses the
// first client name gets the second.
inline constexpr const char* kJackMidiInputClientName = "Velmora鼓点编辑器";
inline constexpr const char* kJackMidiInputFallbackClientName = "Velmora drum editor";
inline constexpr const char* kJackMidiInputPortName = "输入";

class TJackMidiInput final : public TMidiInput {
 public:
  // A client on the running server, not yet active; nullptr (and why in
  // `error`) when no server answers or the port cannot be made.
  static std::unique_ptr<TJackMidiInput> Open(std::string& error);
  ~TJackMidiInput() override;
  TJackMidiInput(const TJackMidiInput&) = delete;
  TJackMidiInput& operator=(const TJackMidiInput&) = delete;

  bool Start() override;
  std::vector<TMidiSource> Sources() override;
  bool Connect(const std::string& sourceId) override;
  std::string Connected() override;

  // Our port's full name ("client:port"), as other clients connect to it.
  std::string PortName() const;
  // Events dropped because the ring buffer was full when they came.
  std::uint64_t Overflows() const { return FOverflows.load(std::memory_order_relaxed); }
  // False once the server has gone away.
  bool ServerRunning() const { return !FServerGone.load(std::memory_order_acquire); }

 private:
  TJackMidiInput(void* client, void* port, void* ring);

  static int Process(std::uint32_t frames, void* self);
  static void PortRegistration(std::uint32_t port, int registered, void* self);
  static void Shutdown(void* self);
  void Work();
  void Drain();

  void* const FClient;  // jack_client_t
  void* const FPort;    // jack_port_t
  void* const FRing;    // jack_ringbuffer_t
  const double FRate;   // frames a second
  sem_t FWake{};        // posted by the callbacks, lock-free
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FSourcesChanged{false};
  std::atomic<bool> FServerGone{false};
  std::atomic<std::uint64_t> FOverflows{0};
  bool FActive = false;
  TMidiByteReader FReader;  // the worker's
  std::thread FWorker;
};
