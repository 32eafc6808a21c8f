/*
 * Tests TComposedMidiDevices, which joins MIDI device layers into one numbering with the first
 * layer's devices first, and TSystemDevices, which builds the program's own layers. The fixture
 * composes two TRecordingDevice doubles and keeps raw pointers to them, so their logs can still be
 * read after ownership moves into the composition. The tests check how ids map to layers, which
 * device the mapper picks, that back-end failures pass through with the handle zeroed, and that
 * the composition hands out and checks its own handles. The last two tests use the real
 * synthesizer, rendered by hand, and the ALSA sequencer layer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "devices/SystemDevices.h"
#include "midi/AlsaSeqDevice.h"
#include "synth/SynthDevice.h"
#include "tests/support/ManualAudioOutput.h"
#include "tests/support/RecordingDevice.h"
#include "tests/support/TestSynthContext.h"

namespace {

// A synthesizer-like first layer and a two-port second layer, both doubles.
class ComposedDevicesTest : public ::testing::Test {
 protected:
  // Compose may be called more than once in a test, as the mapper cases do. Each call replaces
  // FDevices, which destroys the previous layers, and re-points first_ and second_ at the new
  // ones.
  void Compose(std::vector<std::string> first_names, std::vector<std::string> second_names) {
    auto first = std::make_unique<TRecordingDevice>(std::move(first_names));
    auto second = std::make_unique<TRecordingDevice>(std::move(second_names));
    // The pointers are taken before the move. The composition takes ownership, but the objects
    // keep their address, so the test can still inspect them.
    first_ = first.get();
    second_ = second.get();
    std::vector<std::unique_ptr<TMidiDeviceLayer>> layers;
    layers.push_back(std::move(first));
    layers.push_back(std::move(second));
    FDevices = std::make_unique<TComposedMidiDevices>(std::move(layers));
  }

  // On failure the test records which id failed and goes on, and the returned name stays empty.
  std::string Name(int id) {
    std::string name;
    EXPECT_EQ(FDevices->DeviceName(id, name), kMidiOk) << "device " << id;
    return name;
  }

  // These pointers do not own their objects. They stay valid only while FDevices holds the layers
  // from the latest Compose.
  TRecordingDevice* first_ = nullptr;
  TRecordingDevice* second_ = nullptr;
  std::unique_ptr<TComposedMidiDevices> FDevices;
};

// With layers of 1 and 2 devices, the global ids are 0 to 2. Id 2 becomes the second layer's local
// id 2 - 1 = 1. Id 3 is past the end, and the mapper id is not a device DeviceName can name.
TEST_F(ComposedDevicesTest, NumbersTheFirstLayerFirst) {
  Compose({"Synth"}, {"Port A", "Port B"});
  ASSERT_EQ(FDevices->DeviceCount(), 3);
  EXPECT_EQ(Name(0), "Synth");
  EXPECT_EQ(Name(1), "Port A");
  EXPECT_EQ(Name(2), "Port B");
  std::string name;
  EXPECT_EQ(FDevices->DeviceName(3, name), kMidiBadDeviceId);
  EXPECT_EQ(FDevices->DeviceName(kMidiMapper, name), kMidiBadDeviceId);

  TMidiHandle handle = 0;
  ASSERT_EQ(FDevices->Open(2, handle), kMidiOk);
  // The short message is packed low byte first: status 0x99, then 0x3C, then velocity 0x7F.
  ASSERT_EQ(FDevices->ShortMessage(handle, 0x7F3C99), kMidiOk);
  EXPECT_EQ(first_->OpenCalls(), 0);
  // The second layer logged exactly two entries, the open and the short message. The first layer
  // was never touched.
  const auto log = second_->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Kind, TRecordedMessage::rkOpen);
  EXPECT_EQ(log[0].Device, 1);  // Port B is the second layer's device 1
  EXPECT_EQ(second_->ShortMessages(), std::vector<std::uint32_t>{0x7F3C99});
}

// The mapper takes the first layer's device 0 when that layer has any device. Otherwise it takes
// device 0 of the second layer.
TEST_F(ComposedDevicesTest, MapperOpensTheSynthesizerElseTheFirstOtherDevice) {
  struct Case {
    const char* what;
    std::vector<std::string> first;
    std::vector<std::string> second;
    bool opens_first;
  };
  const Case cases[] = {
      {"with a synthesizer", {"Synth"}, {"Port A"}, true},
      {"synthesizer only", {"Synth"}, {}, true},
      {"without a synthesizer", {}, {"Port A", "Port B"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Compose(c.first, c.second);
    TMidiHandle handle = 0;
    ASSERT_EQ(FDevices->Open(kMidiMapper, handle), kMidiOk);
    TRecordingDevice* opened = c.opens_first ? first_ : second_;
    TRecordingDevice* other = c.opens_first ? second_ : first_;
    EXPECT_EQ(opened->OpenHandles(), 1);
    EXPECT_EQ(opened->Log().at(0).Device, 0);
    EXPECT_EQ(other->OpenCalls(), 0);
  }
}

// The handle starts at 5 so the test can see that a failed Open writes 0 into it.
TEST_F(ComposedDevicesTest, MapperWithoutAnyDeviceFails) {
  Compose({}, {});
  EXPECT_EQ(FDevices->DeviceCount(), 0);
  TMidiHandle handle = 5;
  EXPECT_EQ(FDevices->Open(kMidiMapper, handle), kMidiNoDevice);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(FDevices->Open(0, handle), kMidiBadDeviceId);
  EXPECT_EQ(handle, 0);
}

// Both mapper and id 0 reach the synthesizer layer and return its kMidiNoDriver. The mapper does
// not fall back to Port A when that open fails. Id 1 reaches the second layer and returns
// kMidiAllocated unchanged.
TEST_F(ComposedDevicesTest, BackEndFailuresPassThrough) {
  Compose({"Synth"}, {"Port A"});
  first_->SetOpenResult(0, kMidiNoDriver);
  second_->SetOpenResult(0, kMidiAllocated);
  for (int id : {kMidiMapper, 0}) {
    TMidiHandle handle = 5;
    EXPECT_EQ(FDevices->Open(id, handle), kMidiNoDriver) << "device " << id;
    EXPECT_EQ(handle, 0);
  }
  TMidiHandle handle = 5;
  EXPECT_EQ(FDevices->Open(1, handle), kMidiAllocated);
  EXPECT_EQ(handle, 0);
}

// Even though both back ends return the same first handle, the composed handles must differ. This
// shows the composition issues handles of its own and routes each call to the back end that opened
// it.
TEST_F(ComposedDevicesTest, HandlesStayDistinctAcrossBackEnds) {
  Compose({"Synth"}, {"Port A"});
  TMidiHandle synth = 0;
  TMidiHandle port = 0;
  ASSERT_EQ(FDevices->Open(0, synth), kMidiOk);
  ASSERT_EQ(FDevices->Open(1, port), kMidiOk);
  ASSERT_NE(synth, port);  // both back ends handed out their first handle

  // The General MIDI System On SysEx message, sent to the port through the prepare, send,
  // unprepare sequence.
  const std::uint8_t gm_on[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  ASSERT_EQ(FDevices->ShortMessage(synth, 0x0021C3), kMidiOk);
  ASSERT_EQ(FDevices->PrepareLongMessage(port, gm_on, sizeof gm_on), kMidiOk);
  ASSERT_EQ(FDevices->SendLongMessage(port, gm_on, sizeof gm_on), kMidiOk);
  ASSERT_EQ(FDevices->UnprepareLongMessage(port), kMidiOk);
  ASSERT_EQ(FDevices->Reset(synth), kMidiOk);
  EXPECT_EQ(first_->ShortMessages(), std::vector<std::uint32_t>{0x0021C3});
  EXPECT_TRUE(first_->LongMessages().empty());
  EXPECT_EQ(first_->ResetCalls(), 1);
  EXPECT_TRUE(second_->ShortMessages().empty());
  EXPECT_EQ(second_->LongMessages(),
            (std::vector<std::vector<std::uint8_t>>{{gm_on, gm_on + sizeof gm_on}}));
  EXPECT_EQ(second_->UnprepareCalls(), 1);

  ASSERT_EQ(FDevices->Close(synth), kMidiOk);
  EXPECT_EQ(first_->OpenHandles(), 0);
  EXPECT_EQ(second_->OpenHandles(), 1);
  // A closed or foreign handle never reaches a back end.
  for (TMidiHandle stale : {synth, TMidiHandle{0}, TMidiHandle{12345}}) {
    EXPECT_EQ(FDevices->ShortMessage(stale, 0x7F3C99), kMidiInvalidHandle);
    EXPECT_EQ(FDevices->Reset(stale), kMidiInvalidHandle);
    EXPECT_EQ(FDevices->Close(stale), kMidiInvalidHandle);
  }
  // Neither double saw an invalid handle, so every rejection above happened in the composition
  // itself.
  EXPECT_EQ(first_->InvalidHandleCalls() + second_->InvalidHandleCalls(), 0);
  EXPECT_EQ(FDevices->ShortMessage(port, 0x7F3C99), kMidiOk);

  // Reopening after a close yields a fresh handle, not the closed one or the port's.
  TMidiHandle again = 0;
  ASSERT_EQ(FDevices->Open(0, again), kMidiOk);
  EXPECT_NE(again, synth);
  EXPECT_NE(again, port);
}

// The ALSA layer lists no ports here, as the count of 1 asserts, so the synthesizer is the only
// device and the mapper must open it.
TEST(SystemDevicesComposition, MapperPlaysTheBuiltInSynthesizer) {
  TManualAudioOutput output;  // render by hand, no sound card needed
  auto synth_layer = std::make_unique<TSynthDevice>(TestSynthContext(), RenderedByHand(output));
  std::vector<std::unique_ptr<TMidiDeviceLayer>> layers;
  layers.push_back(std::move(synth_layer));
  layers.push_back(std::make_unique<TAlsaSeqDevice>("velmora_no_such_sequencer"));
  TComposedMidiDevices devices(std::move(layers));

  ASSERT_EQ(devices.DeviceCount(), 1);
  std::string name;
  ASSERT_EQ(devices.DeviceName(0, name), kMidiOk);
  EXPECT_EQ(name, SynthDeviceName(FindSoundFont(DefaultSoundFontPaths())));

  TMidiHandle handle = 0;
  ASSERT_EQ(devices.Open(kMidiMapper, handle), kMidiOk);
  ASSERT_EQ(devices.ShortMessage(handle, 0x6E2699), kMidiOk);  // snare on channel 9
  std::vector<float> left(4800), right(4800);
  // The left channel's peak must pass 0.01 within the 4800 rendered frames, which shows the note
  // actually sounded.
  ASSERT_TRUE(output.Render(left.data(), right.data(), 4800));
  float peak = 0.0f;
  for (float s : left) peak = std::max(peak, std::fabs(s));
  EXPECT_GT(peak, 0.01f);
  EXPECT_EQ(devices.Close(handle), kMidiOk);
}

// A separate TAlsaSeqDevice serves as the reference. The system layer must list the synthesizer at
// id 0, then every ALSA port in the same order at id + 1.
TEST(SystemDevicesComposition, TheProgramsLayerListsTheSynthesizerFirst) {
  TSynthContext context;
  TSystemDevices system(context, "", TSynthDeviceConfig{}.Latency);
  TMidiDeviceLayer& devices = system.Devices();
  TAlsaSeqDevice alsa;
  ASSERT_EQ(devices.DeviceCount(), 1 + alsa.DeviceCount());
  std::string name;
  ASSERT_EQ(devices.DeviceName(0, name), kMidiOk);
  ASSERT_NE(system.Synth(), nullptr);
  EXPECT_EQ(name, SynthDeviceName(system.Synth()->SoundFontPath()));
  for (int id = 0; id < alsa.DeviceCount(); ++id) {
    std::string port_name;
    ASSERT_EQ(alsa.DeviceName(id, port_name), kMidiOk);
    ASSERT_EQ(devices.DeviceName(id + 1, name), kMidiOk);
    EXPECT_EQ(name, port_name);
  }
}

}  // namespace
