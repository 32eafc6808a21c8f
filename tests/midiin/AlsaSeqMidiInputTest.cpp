/*
 * Checks which ALSA sequencer ports count as MIDI sources, how a source's id and display name are
 * formed, and, where the sequencer can be opened, what the live input lists and connects to. Port
 * builds a TAlsaSeqSourceInfo from numbers, names and capability flags, so IsAlsaSeqMidiSource,
 * AlsaSeqSourceId and AlsaSeqSourceName are checked on plain records with no sequencer at all. The
 * last test opens a real input, starts it before reading its sources, and refuses an id that no
 * port has while accepting the empty id.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "midiin/AlsaSeqMidiInput.h"

namespace {

// By default a port is readable, subscribable for read and exported; the cases pass false or true
// to change one capability at a time.
TAlsaSeqSourceInfo Port(int client, int port, std::string clientName, std::string portName,
                        bool readable = true, bool subscribable = true, bool noExport = false) {
  TAlsaSeqSourceInfo info;
  info.Client = client;
  info.Port = port;
  info.Readable = readable;
  info.SubscribableForRead = subscribable;
  info.NoExport = noExport;
  info.ClientName = std::move(clientName);
  info.PortName = std::move(portName);
  return info;
}

// The client number the input is told is its own. Both cases on 129 are refused whatever their
// client and port names, so that exclusion goes by number.
constexpr int kOwnClient = 129;

TEST(AlsaSeqMidiSources, TakesReadableSubscribablePortsOfOthers) {
  struct TCase {
    const char* What;
    TAlsaSeqSourceInfo Port;
    bool Expected;
  };
  // A source must be readable, subscribable for read, not flagged no-export, and on neither the
  // own client nor client 0. The loop-back port passes because it is on client 14.
  const TCase cases[] = {
      {"USB keyboard", Port(24, 0, "USB Keystation", "USB Keystation MIDI 1"), true},
      {"another program", Port(130, 0, "Sequencer", "out"), true},
      {"loop-back", Port(14, 0, "Midi Through", "Midi Through Port-0"), true},
      {"output only", Port(128, 0, "FLUID Synth", "Synth input port", false, false), false},
      {"readable, no subscriptions", Port(24, 2, "USB", "direct", true, false), false},
      {"subscriptions, not readable", Port(24, 3, "USB", "odd", false, true), false},
      {"asks not to be routed", Port(131, 0, "Daemon", "private", true, true, true), false},
      {"our own client", Port(kOwnClient, 0, "Velmora鼓点编辑器", "out"), false},
      {"our outputs' client", Port(129, 1, "Velmora Drum Style Editor", "MIDI out"), false},
      {"system announce", Port(0, 1, "System", "Announce"), false},
      {"system timer", Port(0, 0, "System", "Timer"), false},
  };
  // What is streamed so that a failure names its case.
  for (const TCase& c : cases) EXPECT_EQ(IsAlsaSeqMidiSource(c.Port, kOwnClient), c.Expected) << c.What;
}

TEST(AlsaSeqMidiSources, IdsOutliveTheNumbersNamesShowThePort) {
  const TAlsaSeqSourceInfo first = Port(24, 0, "USB Keystation", "USB Keystation MIDI 1");
  const TAlsaSeqSourceInfo replugged = Port(28, 0, "USB Keystation", "USB Keystation MIDI 1");
  const TAlsaSeqSourceInfo second = Port(24, 1, "USB Keystation", "USB Keystation MIDI 2");
  // Client 24 and client 28 with the same names give one id, so the id does not change when the
  // client number does; another port of the same client gets another id.
  EXPECT_EQ(AlsaSeqSourceId(first), AlsaSeqSourceId(replugged));
  EXPECT_NE(AlsaSeqSourceId(first), AlsaSeqSourceId(second));
  EXPECT_EQ(AlsaSeqSourceName(first), "USB Keystation MIDI 1");
  // An empty port name falls back to the client name.
  EXPECT_EQ(AlsaSeqSourceName(Port(24, 0, "Pads", "")), "Pads");
}

// Needs the sequencer (/dev/snd/seq).
TEST(AlsaSeqMidiInput, OffersOurPortAndListsNeitherItNorTheSystem) {
  std::string error;
  // On failure Open returns null and says why in error, and the test is skipped.
  std::unique_ptr<TAlsaSeqMidiInput> input = TAlsaSeqMidiInput::Open(error);
  if (input == nullptr)
    GTEST_SKIP() << "the ALSA sequencer cannot be opened here (" << error
                 << "; /dev/snd/seq " << (std::filesystem::exists("/dev/snd/seq") ? "exists" : "is missing")
                 << "): its input is tested where it can";
  ASSERT_TRUE(input->Start());
  for (const TMidiSource& source : input->Sources()) {
    // rfind(prefix, 0) tests whether the id starts with the prefix: no listed id may begin with
    // the input's own client name or with "System".
    EXPECT_NE(source.Id.rfind(std::string(kAlsaSeqMidiInputClientName) + ":", 0), 0u) << source.Id;
    EXPECT_NE(source.Id.rfind("System:", 0), 0u) << source.Id;
  }
  // An id that no port has is refused and leaves nothing connected; the empty id is then accepted.
  EXPECT_FALSE(input->Connect("no such client:no such port"));
  EXPECT_EQ(input->Connected(), "");
  EXPECT_TRUE(input->Connect(""));
}

}  // namespace
