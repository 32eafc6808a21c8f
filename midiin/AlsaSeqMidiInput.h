#pragma once
// MIDI input through the ALSA sequencer: a client of our own with one port
// that hardware and other programs write to, subscribed to the chosen source.
// A worker thread reads the sequencer: events from the source go back to
// bytes and through the same reader as JACK's, the system's announcements of
// ports that come and go become OnSourcesChanged.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi/AlsaSeqDevice.h"
#include "midiin/MidiBytes.h"
#include "midiin/MidiInput.h"

inline constexpr const char* kAlsaSeqMidiInputClientName = kAlsaSeqInputClientName;
inline constexpr const char* kAlsaSeqMidiInputPortName = "Velmora鼓点编辑器 输入";

// What the sequencer tells about one port, reduced to what the choice needs.
struct TAlsaSeqSourceInfo {
  int Client = 0;
  int Port = 0;
  bool Readable = false;             // sends events
  bool SubscribableForRead = false;  // others may subscribe to what it sends
  bool NoExport = false;             // the port asks not to be routed from
  std::string ClientName;
  std::string PortName;
};

// True for a port another program or device offers as a MIDI source.
bool IsAlsaSeqMidiSource(const TAlsaSeqSourceInfo& port, int ownClient);
// A source's id: its client's and its port's names, which outlive the
// numbers the sequencer gives a device each time it is plugged in.
std::string AlsaSeqSourceId(const TAlsaSeqSourceInfo& port);
// The name shown: the port's, or its client's when it has none.
std::string AlsaSeqSourceName(const TAlsaSeqSourceInfo& port);

class TAlsaSeqMidiInput final : public TMidiInput {
 public:
  // Our client and port on the sequencer; nullptr (and why in `error`)
  // without a sequencer (no /dev/snd/seq) or when it refuses.
  static std::unique_ptr<TAlsaSeqMidiInput> Open(std::string& error);
  ~TAlsaSeqMidiInput() override;
  TAlsaSeqMidiInput(const TAlsaSeqMidiInput&) = delete;
  TAlsaSeqMidiInput& operator=(const TAlsaSeqMidiInput&) = delete;

  bool Start() override;
  std::vector<TMidiSource> Sources() override;
  bool Connect(const std::string& sourceId) override;
  std::string Connected() override;

  int ClientId() const { return FOwnClient; }
  int PortId() const { return FOwnPort; }

 private:
  TAlsaSeqMidiInput(void* seq, int ownClient, int ownPort, int stopFd);
  std::vector<TAlsaSeqSourceInfo> Ports();
  void Work();

  void* const FSeq;  // snd_seq_t
  const int FOwnClient;
  const int FOwnPort;
  const int FStopFd;  // an eventfd that wakes the worker to end
  std::atomic<bool> FStopping{false};
  TMidiByteReader FReader;  // the worker's
  std::thread FWorker;
};
