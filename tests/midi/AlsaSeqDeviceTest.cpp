/*
 * Tests the ALSA sequencer output layer through its pure helpers and then through a live device
 * object. Port records are filtered and ordered into the device list, and each device's name comes
 * from its port or client name, cut to the name field on whole UTF-8 characters. Negative ALSA
 * error codes map onto the device layer's results, packed short MIDI messages decode into channel
 * events, and due times become queue delivery times. The device tests check that a missing
 * sequencer leaves an empty list whose every call fails cleanly by code, not by crash.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "midi/AlsaSeqDevice.h"
#include "midi/DeviceName.h"

namespace {

// Builds a port record whose defaults describe a writable, write-subscribable, exported port, so
// each case only names the flags it turns off.
TAlsaSeqPortInfo Port(int client, int port, std::string client_name, std::string port_name,
                      bool writable = true, bool subscribable = true, bool no_export = false) {
  TAlsaSeqPortInfo info;
  info.Client = client;
  info.Port = port;
  info.Writable = writable;
  info.SubscribableForWrite = subscribable;
  info.NoExport = no_export;
  info.ClientName = std::move(client_name);
  info.PortName = std::move(port_name);
  return info;
}

// Passed to the filter as the program's own client number; ports of this client are refused.
constexpr int kOwnClient = 128;

// Only a writable, write-subscribable, exported port of a client other than 0 and the own client
// passes. Client 129 is refused too, though its number differs from kOwnClient.
TEST(AlsaSeqPortFilter, TakesOnlyWritableSubscribablePortsOfOthers) {
  struct Case {
    const char* what;
    TAlsaSeqPortInfo port;
    bool expected;
  };
  const Case cases[] = {
      {"hardware port", Port(24, 0, "USB MIDI", "USB MIDI 1"), true},
      {"soft synth", Port(130, 0, "FLUID Synth", "Synth input port"), true},
      {"loop-back", Port(14, 0, "Midi Through", "Midi Through Port-0"), true},
      {"input only", Port(24, 1, "USB MIDI", "USB MIDI in", false, false), false},
      {"writable, no subscriptions", Port(24, 2, "USB MIDI", "direct", true, false), false},
      {"subscriptions, not writable", Port(24, 3, "USB MIDI", "odd", false, true), false},
      {"asks not to be routed", Port(131, 0, "Daemon", "private", true, true, true), false},
      {"our own client", Port(kOwnClient, 0, "Velmora", "MIDI out"), false},
      {"our input's client", Port(129, 0, "Velmora鼓点编辑器", "Velmora鼓点编辑器 输入"), false},
      {"system announce", Port(0, 1, "System", "Announce"), false},
      {"system timer", Port(0, 0, "System", "Timer"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAlsaSeqOutputPort(c.port, kOwnClient), c.expected) << c.what;
  }
}

// The input is shuffled on purpose. The input-only port and the system port drop out. The rest
// sort by client and then port (24:0, 130:0, 130:1), and the loop-back at client 14 goes last
// although its number is the lowest.
TEST(AlsaSeqPortFilter, OrdersByClientAndPortWithLoopBackLast) {
  const auto selected = SelectAlsaSeqOutputs(
      {
          Port(130, 1, "Soft", "B"),
          Port(14, 0, "Midi Through", "Midi Through Port-0"),
          Port(0, 1, "System", "Announce"),
          Port(130, 0, "Soft", "A"),
          Port(24, 0, "USB MIDI", "USB MIDI 1"),
          Port(24, 1, "USB MIDI", "in", false, false),
      },
      kOwnClient);
  ASSERT_EQ(selected.size(), 4u);
  EXPECT_EQ(selected[0].PortName, "USB MIDI 1");
  EXPECT_EQ(selected[1].PortName, "A");
  EXPECT_EQ(selected[2].PortName, "B");
  EXPECT_EQ(selected[3].PortName, "Midi Through Port-0");
}

// Each character here takes three bytes, so 12, 13 and 14 bytes all keep four characters and 2
// bytes keep none. In the four-byte case "ab" plus the character needs 6 bytes, one more than 5,
// so only "ab" stays.
TEST(AlsaSeqNaming, CutsToTheNameFieldWithoutSplittingCharacters) {
  const std::string chinese = "软件合成器";  // five characters of three bytes
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {"short", 31, "short"},
      {std::string(31, 'a'), 31, std::string(31, 'a')},
      {std::string(40, 'a'), 31, std::string(31, 'a')},
      {chinese, 15, chinese},
      {chinese, 14, "软件合成"},
      {chinese, 13, "软件合成"},
      {chinese, 12, "软件合成"},
      {chinese, 2, ""},
      {"ab\xF0\x9F\x8E\xB9", 5, "ab"},                  // a four-byte character
      {"\x80\x80\x80\x80\x80\x80", 3, "\x80\x80\x80"},  // not UTF-8: still cut
      {"", 31, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutUtf8(c.text, c.max), c.expected) << c.text << " / " << c.max;
  }
}

// A name longer than 31 bytes is cut to the field. Fifteen three-byte characters make 45 bytes,
// and the cut keeps ten of them, 30 bytes, rather than split the eleventh.
TEST(AlsaSeqNaming, UsesThePortNameElseTheClientName) {
  EXPECT_EQ(AlsaSeqDeviceName(Port(24, 0, "USB MIDI", "USB MIDI 1")), "USB MIDI 1");
  EXPECT_EQ(AlsaSeqDeviceName(Port(24, 0, "USB MIDI", "")), "USB MIDI");
  const std::string long_name = "Roland Digital Piano MIDI Port Number One";
  EXPECT_EQ(AlsaSeqDeviceName(Port(24, 0, "x", long_name)), long_name.substr(0, 31));
  EXPECT_EQ(AlsaSeqDeviceName(Port(24, 0, "x", "合成器合成器合成器合成器合成器")).size(), 30u);
}

// Any value of zero or more counts as success. Each negative errno maps to one device-layer code,
// and codes not listed, such as -EIO, fall to kMidiError.
TEST(AlsaSeqErrors, MapOntoTheDeviceLayerCodes) {
  struct Case {
    int error;
    TMidiResult expected;
  };
  const Case cases[] = {
      {0, kMidiOk},
      {3, kMidiOk},  // a byte count is success
      {-EBUSY, kMidiAllocated},
      {-ENOENT, kMidiNoDevice},
      {-ENXIO, kMidiNoDevice},
      {-ENODEV, kMidiNoDevice},
      {-ENOMEM, kMidiNoMemory},
      {-ENOSPC, kMidiNoMemory},
      {-EPERM, kMidiNotEnabled},
      {-EACCES, kMidiNotEnabled},
      {-EINVAL, kMidiInvalidParam},
      {-EAGAIN, kMidiNotReady},
      {-ENOSYS, kMidiNotSupported},
      {-EIO, kMidiError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AlsaErrorToMidiResult(c.error), c.expected) << "error " << c.error;
  }
  EXPECT_EQ(AlsaErrorToMidiResult(-EBUSY), 4u);  // the program's "device in use" text
}

// A message is packed with the status in the low byte, then the first and second data bytes. For
// 0x7F3C99, status 0x99 is a note-on on channel 9 with note 0x3C and velocity 0x7F. Pitch bend
// joins the two data bytes as second*128+first minus 8192, so 0x40,0x00 gives 0.
TEST(AlsaSeqEncoding, ShortMessagesBecomeChannelEvents) {
  using E = TAlsaSeqShortEvent;
  struct Case {
    std::uint32_t message;
    E::TKind kind;
    int channel;
    int param;
    int value;
  };
  const Case cases[] = {
      {0x7F3C99, E::ekNoteOn, 9, 0x3C, 0x7F},
      {0x003C90, E::ekNoteOn, 0, 0x3C, 0},  // velocity 0 stays a note-on
      {0x403C8F, E::ekNoteOff, 15, 0x3C, 0x40},
      {0x2040A2, E::ekKeyPressure, 2, 0x40, 0x20},
      {0x7F07B3, E::ekController, 3, 7, 127},
      {0x0079B0, E::ekController, 0, 121, 0},
      {0x0021C3, E::ekProgramChange, 3, 0, 33},
      {0x5521C3, E::ekProgramChange, 3, 0, 33},  // a stray third byte is ignored
      {0x0050D1, E::ekChannelPressure, 1, 0, 0x50},
      {0x4000E0, E::ekPitchBend, 0, 0, 0},
      {0x0000E0, E::ekPitchBend, 0, 0, -8192},
      {0x7F7FE0, E::ekPitchBend, 0, 0, 8191},
      {0xAB7F3C90, E::ekNoteOn, 0, 0x3C, 0x7F},  // the top byte carries nothing
      {0xFFBC90, E::ekNoteOn, 0, 0x3C, 0x7F},    // data bytes keep their 7 bits
      {0x00003C, E::ekNone, 0, 0, 0},            // a data byte where a status belongs
      {0x0000F8, E::ekNone, 0, 0, 0},            // system real-time
      {0x0000F0, E::ekNone, 0, 0, 0},            // sysex goes as a long message
  };
  for (const Case& c : cases) {
    const E event = DecodeShortMessage(c.message);
    SCOPED_TRACE(::testing::Message() << std::hex << "message 0x" << c.message);
    EXPECT_EQ(event.Kind, c.kind);
    // A message that decodes to no event leaves its channel and values unchecked.
    if (c.kind == E::ekNone) continue;
    EXPECT_EQ(event.Channel, c.channel);
    EXPECT_EQ(event.Param, c.param);
    EXPECT_EQ(event.Value, c.value);
  }
}

// With no ports, every id, the mapper included, is a bad id. The name out-parameter is left as it
// was while the handle is set to 0. Every call that takes a handle refuses handle 1.
void ExpectNoDevices(TAlsaSeqDevice& alsa) {
  EXPECT_EQ(alsa.DeviceCount(), 0);
  EXPECT_TRUE(alsa.Ports().empty());
  std::string name = "unchanged";
  EXPECT_EQ(alsa.DeviceName(0, name), kMidiBadDeviceId);
  EXPECT_EQ(name, "unchanged");
  for (int id : {kMidiMapper, 0, 1}) {
    TMidiHandle handle = 9;
    EXPECT_EQ(alsa.Open(id, handle), kMidiBadDeviceId) << "device " << id;
    EXPECT_EQ(handle, 0);
  }
  EXPECT_EQ(alsa.ShortMessage(1, 0x7F3C99), kMidiInvalidHandle);
  const std::uint8_t gm_on[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  EXPECT_EQ(alsa.PrepareLongMessage(1, gm_on, sizeof gm_on), kMidiInvalidHandle);
  EXPECT_EQ(alsa.SendLongMessage(1, gm_on, sizeof gm_on), kMidiInvalidHandle);
  EXPECT_EQ(alsa.UnprepareLongMessage(1), kMidiInvalidHandle);
  EXPECT_EQ(alsa.Reset(1), kMidiInvalidHandle);
  EXPECT_EQ(alsa.Close(1), kMidiInvalidHandle);
}

// Construction with a sequencer name that cannot be opened does not throw; it records a failed
// result and lists nothing.
TEST(AlsaSeqDeviceNoSequencer, AnUnknownSequencerGivesNoDevicesAndNoFailure) {
  TAlsaSeqDevice alsa("velmora_no_such_sequencer");
  EXPECT_NE(alsa.SequencerResult(), kMidiOk);
  ExpectNoDevices(alsa);
}

// Depends on the machine. Without the sequencer node it behaves like the unknown sequencer, and
// with it each listed port must pass the filter. Own client -1 keeps every client number eligible
// for that check.
TEST(AlsaSeqDeviceNoSequencer, TheMachinesSequencerListsUsablePorts) {
  TAlsaSeqDevice alsa;
  if (!std::filesystem::exists("/dev/snd/seq")) {
    EXPECT_NE(alsa.SequencerResult(), kMidiOk);
    ExpectNoDevices(alsa);
    return;
  }
  // With a sequencer: every listed port is another client's writable port.
  ASSERT_EQ(alsa.SequencerResult(), kMidiOk);
  for (int id = 0; id < alsa.DeviceCount(); ++id) {
    std::string name;
    ASSERT_EQ(alsa.DeviceName(id, name), kMidiOk);
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), kMidiDeviceNameMax);
    EXPECT_TRUE(IsAlsaSeqOutputPort(alsa.Ports()[id], -1)) << name;
  }
}

}  // namespace

namespace {

// Delivery on our queue: the due time plus the fixed latency, measured from
// the queue's start; a time before the start is delivered at once.
TEST(AlsaSeqScheduling, DeliveryIsTheDueTimePlusTheLatency) {
  using std::chrono::milliseconds;
  const TMidiTime start = TMidiClock::now();
  struct Case {
    TMidiTime due;
    unsigned seconds, nanoseconds;
  };
  // The first case shows a fixed 10 ms latency: start+1995 ms is delivered at 2.005 s, start-4 ms
  // at 6 ms, and start-50 ms would be negative, so it becomes zero.
  for (const Case c : {Case{start, 0, 10000000}, Case{start + milliseconds(1995), 2, 5000000},
                       Case{start - milliseconds(4), 0, 6000000},
                       Case{start - milliseconds(50), 0, 0}}) {
    const TAlsaSeqQueueTime at = AlsaSeqDeliveryTime(c.due, start);
    EXPECT_EQ(at.Seconds, c.seconds);
    EXPECT_EQ(at.Nanoseconds, c.nanoseconds);
  }
}

}  // namespace
