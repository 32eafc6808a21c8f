/*
 * Connects the ALSA sequencer to the program's MIDI input interface. Open makes a non-blocking
 * duplex client with one writable port, subscribed to the system's announce port, plus an eventfd.
 * Start runs a worker that polls that eventfd together with the sequencer's descriptors. The
 * worker turns each source event back into bytes and passes them through the byte reader to
 * OnNoteOn, and turns announcements into OnSourcesChanged. Sources, Connect and Connected list
 * ports and read or change the subscriptions to the own port. The destructor wakes and joins the
 * worker before it deletes the port and closes the client.
 */
#include "midiin/AlsaSeqMidiInput.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "midi/AlsaSeqPorts.h"

namespace {

snd_seq_t* AsSeq(void* seq) { return static_cast<snd_seq_t*>(seq); }

}  // namespace

// Matching on the output client's name catches that client whatever number the sequencer has given
// it.
bool IsAlsaSeqMidiSource(const TAlsaSeqSourceInfo& port, int ownClient) {
  // Our own outputs' port plays what the thru sends: listening to it would
  // strike each hit again, for ever.
  return port.Client != SND_SEQ_CLIENT_SYSTEM && port.Client != ownClient && port.Readable &&
         port.SubscribableForRead && !port.NoExport && port.ClientName != kAlsaSeqOutputClientName;
}

// For example, client "Piano" with port "Port 1" gives "Piano:Port 1"; two ports with the same two
// names share one id, and Connect takes the first of them.
std::string AlsaSeqSourceId(const TAlsaSeqSourceInfo& port) {
  return port.ClientName + ":" + port.PortName;
}

std::string AlsaSeqSourceName(const TAlsaSeqSourceInfo& port) {
  return port.PortName.empty() ? port.ClientName : port.PortName;
}

std::unique_ptr<TAlsaSeqMidiInput> TAlsaSeqMidiInput::Open(std::string& error) {
  snd_seq_t* seq = nullptr;
  // Non-blocking, so the worker's snd_seq_event_input returns -EAGAIN once all pending events are
  // read, instead of waiting.
  if (const int r = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK); r < 0) {
    error = std::string("cannot open the ALSA sequencer: ") + snd_strerror(r);
    return nullptr;
  }
  snd_seq_set_client_name(seq, kAlsaSeqMidiInputClientName);
  const int ownPort = snd_seq_create_simple_port(
      seq, kAlsaSeqMidiInputPortName, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  // The eventfd is only made when the port exists, so one test below covers both failures and
  // picks the message by ownPort.
  const int stopFd = ownPort >= 0 ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  if (stopFd < 0) {
    error = ownPort < 0 ? std::string("the ALSA sequencer refused our port: ") + snd_strerror(ownPort)
                        : "cannot make an eventfd";
    // Closing the client also ends the port it may hold; nothing else exists yet to release.
    snd_seq_close(seq);
    return nullptr;
  }
  // The system announces every client and port that comes or goes.
  snd_seq_connect_from(seq, ownPort, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
  return std::unique_ptr<TAlsaSeqMidiInput>(
      new TAlsaSeqMidiInput(seq, snd_seq_client_id(seq), ownPort, stopFd));
}

TAlsaSeqMidiInput::TAlsaSeqMidiInput(void* seq, int ownClient, int ownPort, int stopFd)
    : FSeq(seq), FOwnClient(ownClient), FOwnPort(ownPort), FStopFd(stopFd) {}

// The eventfd must be written before the join: the worker's poll has no timeout and would
// otherwise never return.
TAlsaSeqMidiInput::~TAlsaSeqMidiInput() {
  if (FWorker.joinable()) {
    FStopping.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(FStopFd, &one, sizeof one);
    FWorker.join();
  }
  // Only after the join, since the worker reads the same sequencer handle until it ends.
  snd_seq_delete_simple_port(AsSeq(FSeq), FOwnPort);
  snd_seq_close(AsSeq(FSeq));
  close(FStopFd);
}

bool TAlsaSeqMidiInput::Start() {
  // A second Start keeps the running worker; the result is true in every case.
  if (!FWorker.joinable()) FWorker = std::thread([this] { Work(); });
  return true;
}

std::vector<TAlsaSeqSourceInfo> TAlsaSeqMidiInput::Ports() {
  std::vector<TAlsaSeqSourceInfo> ports;
  for (TAlsaSeqPortCaps& port : ListAlsaSeqPorts(AsSeq(FSeq))) {
    ports.push_back({.Client = port.Client,
                     .Port = port.Port,
                     .Readable = (port.Capability & SND_SEQ_PORT_CAP_READ) != 0,
                     .SubscribableForRead = (port.Capability & SND_SEQ_PORT_CAP_SUBS_READ) != 0,
                     .NoExport = (port.Capability & SND_SEQ_PORT_CAP_NO_EXPORT) != 0,
                     .ClientName = std::move(port.ClientName),
                     .PortName = std::move(port.PortName)});
  }
  return ports;
}

std::vector<TMidiSource> TAlsaSeqMidiInput::Sources() {
  std::vector<TMidiSource> sources;
  for (const TAlsaSeqSourceInfo& port : Ports())
    if (IsAlsaSeqMidiSource(port, FOwnClient))
      sources.push_back({AlsaSeqSourceId(port), AlsaSeqSourceName(port)});
  return sources;
}

// An empty id leaves the port connected to none and returns true; an id that matches no current
// source returns false, also with none connected.
bool TAlsaSeqMidiInput::Connect(const std::string& sourceId) {
  snd_seq_t* seq = AsSeq(FSeq);
  const std::vector<TAlsaSeqSourceInfo> ports = Ports();
  // Every subscription to our port but the system's announcements goes.
  snd_seq_query_subscribe_t* query = nullptr;
  snd_seq_query_subscribe_alloca(&query);
  snd_seq_addr_t own{static_cast<unsigned char>(FOwnClient), static_cast<unsigned char>(FOwnPort)};
  snd_seq_query_subscribe_set_root(query, &own);
  snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_WRITE);
  // The senders are gathered first and disconnected afterwards, so the query walks an unchanged
  // subscriber list by index.
  std::vector<snd_seq_addr_t> senders;
  snd_seq_query_subscribe_set_index(query, 0);
  // The query fails once the index passes the last subscriber, which ends the walk.
  while (snd_seq_query_port_subscribers(seq, query) >= 0) {
    const snd_seq_addr_t* sender = snd_seq_query_subscribe_get_addr(query);
    if (sender->client != SND_SEQ_CLIENT_SYSTEM) senders.push_back(*sender);
    snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
  }
  for (const snd_seq_addr_t& sender : senders)
    snd_seq_disconnect_from(seq, FOwnPort, sender.client, sender.port);
  if (sourceId.empty()) return true;
  for (const TAlsaSeqSourceInfo& port : ports)
    if (IsAlsaSeqMidiSource(port, FOwnClient) && AlsaSeqSourceId(port) == sourceId)
      return snd_seq_connect_from(seq, FOwnPort, port.Client, port.Port) >= 0;
  return false;
}

// Gives the id of the first non-system sender that still appears among the ports; a sender missing
// from the list is passed over, and "" means none.
std::string TAlsaSeqMidiInput::Connected() {
  snd_seq_t* seq = AsSeq(FSeq);
  snd_seq_query_subscribe_t* query = nullptr;
  snd_seq_query_subscribe_alloca(&query);
  snd_seq_addr_t own{static_cast<unsigned char>(FOwnClient), static_cast<unsigned char>(FOwnPort)};
  snd_seq_query_subscribe_set_root(query, &own);
  snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_WRITE);
  snd_seq_query_subscribe_set_index(query, 0);
  while (snd_seq_query_port_subscribers(seq, query) >= 0) {
    const snd_seq_addr_t* sender = snd_seq_query_subscribe_get_addr(query);
    if (sender->client != SND_SEQ_CLIENT_SYSTEM) {
      for (const TAlsaSeqSourceInfo& port : Ports())
        if (port.Client == sender->client && port.Port == sender->port)
          return AlsaSeqSourceId(port);
    }
    snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
  }
  return {};
}

void TAlsaSeqMidiInput::Work() {
  snd_seq_t* seq = AsSeq(FSeq);
  snd_midi_event_t* decoder = nullptr;
  // Without a decoder the worker ends at once and no input is ever read.
  if (snd_midi_event_new(64, &decoder) < 0) return;
  // Each event back to whole bytes with its own status: no running status to
  // carry from one event to the next.
  snd_midi_event_no_status(decoder, 1);
  // Slot 0 is the stop eventfd, the rest are the sequencer's own descriptors.
  const int seqFds = snd_seq_poll_descriptors_count(seq, POLLIN);
  std::vector<pollfd> fds(static_cast<std::size_t>(seqFds) + 1);
  fds[0] = {FStopFd, POLLIN, 0};
  snd_seq_poll_descriptors(seq, fds.data() + 1, static_cast<unsigned>(seqFds), POLLIN);
  while (!FStopping.load(std::memory_order_acquire)) {
    // A signal only repeats the loop; any other poll failure ends the worker.
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    bool sourcesChanged = false;
    for (;;) {
      snd_seq_event_t* event = nullptr;
      const int r = snd_seq_event_input(seq, &event);
      if (r == -ENOSPC) continue;  // the kernel's queue ran over: what is left is read on
      if (r < 0) break;            // -EAGAIN: all read
      if (event == nullptr) continue;
      // The moment read: the sequencer delivers directly, without a queue.
      const TMidiTime time = TMidiClock::now();
      // Events from the system client are only announcements: a client or port change marks the
      // sources changed, and none of them is decoded as MIDI.
      if (event->source.client == SND_SEQ_CLIENT_SYSTEM) {
        switch (event->type) {
          case SND_SEQ_EVENT_CLIENT_START:
          case SND_SEQ_EVENT_CLIENT_EXIT:
          case SND_SEQ_EVENT_CLIENT_CHANGE:
          case SND_SEQ_EVENT_PORT_START:
          case SND_SEQ_EVENT_PORT_EXIT:
          case SND_SEQ_EVENT_PORT_CHANGE:
            sourcesChanged = true;
            break;
          default:
            break;
        }
        continue;
      }
      unsigned char bytes[64];
      // Cleared for each event so nothing left from an earlier event shapes this one's bytes.
      snd_midi_event_reset_decode(decoder);
      const long size = snd_midi_event_decode(decoder, bytes, sizeof bytes, event);
      // Events that yield no MIDI bytes, or fail to decode, are skipped.
      if (size <= 0) continue;
      FReader.Read(bytes, static_cast<std::size_t>(size), [&](const TMidiNoteOn& noteOn) {
        if (OnNoteOn) OnNoteOn(noteOn.Note, noteOn.Velocity, time);
      });
      // Each event is whole, so the reader starts fresh for the next one.
      FReader.Reset();
    }
    // One call per wake-up, however many announcements arrived in it.
    if (sourcesChanged && OnSourcesChanged) OnSourcesChanged();
  }
  snd_midi_event_free(decoder);
}
