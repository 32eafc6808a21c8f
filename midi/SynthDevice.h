#pragma once
// The built-in General MIDI synthesizer: one output device played by an
// in-process software synthesizer with the system's GM sound font, heard
// through the desktop's audio output.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "midi/MidiDevice.h"

// Name the synthesizer shows in the device list.
inline constexpr char kSynthDeviceName[] = "Velmora GM Synth";

struct SynthDeviceConfig {
  // Audio outputs tried in order when the device opens; the first that opens
  // wins. Empty: open without audio output and render by hand (RenderForTest).
  std::vector<std::string> AudioDrivers{"pulseaudio", "alsa", "jack", "sdl2"};
  // Sound font file; empty = the first of DefaultSoundFontPaths() that exists.
  std::string SoundFont;
  double SampleRate = 48000.0;
  // Frames per audio block. Messages take effect at the next block, so a
  // small block keeps the step rhythm from being smeared (64 frames at
  // 48 kHz = 1.3 ms).
  int PeriodSize = 64;
  int Periods = 16;
  // Output file of the "file" audio driver (WAV by its extension).
  std::string OutputFile;
};

// Where the GM sound font is looked for, in order.
const std::vector<std::string>& DefaultSoundFontPaths();
// The first of paths that names a readable sound font, or "" when none does.
std::string FindSoundFont(const std::vector<std::string>& paths);

// What a channel of the synthesizer holds now (for tests and diagnostics).
struct SynthChannelState {
  int Program = -1;
  int Bank = -1;
  int Volume = -1;             // control change 7
  double FineTuneCents = 0.0;  // from the fine-tuning registered parameter
};

class SynthDevice final : public MidiDeviceLayer {
 public:
  explicit SynthDevice(SynthDeviceConfig config = {});
  ~SynthDevice() override;
  SynthDevice(const SynthDevice&) = delete;
  SynthDevice& operator=(const SynthDevice&) = delete;

  // One device (id 0, or kMidiMapper) when a sound font was found, else none.
  int DeviceCount() override;
  MidiResult DeviceName(int id, std::string& name) override;
  // One handle at a time: a second open answers kMidiAllocated.
  MidiResult Open(int id, MidiHandle& handle) override;
  MidiResult ShortMessage(MidiHandle handle, std::uint32_t message) override;
  MidiResult PrepareLongMessage(MidiHandle handle, const std::uint8_t* data,
                                std::size_t length) override;
  MidiResult SendLongMessage(MidiHandle handle, const std::uint8_t* data,
                             std::size_t length) override;
  MidiResult UnprepareLongMessage(MidiHandle handle) override;
  MidiResult Reset(MidiHandle handle) override;
  MidiResult Close(MidiHandle handle) override;

  // The sound font in use ("" when none was found).
  const std::string& SoundFontPath() const { return sound_font_path_; }
  // How many times the sound font has been loaded (once per instance).
  int SoundFontLoads() const;
  // The audio driver that opened, "" when none is running.
  std::string AudioDriver() const;

  // Renders frames of stereo audio by hand. Only while the device is open
  // without an audio driver (AudioDrivers empty): kMidiNotSupported otherwise.
  MidiResult RenderForTest(float* left, float* right, int frames);
  // A channel's current program, bank, volume and fine tuning;
  // kMidiInvalidParam for a bad channel, kMidiNotEnabled before the first open.
  MidiResult ChannelStateForTest(int channel, SynthChannelState& state);

 private:
  struct Engine;

  bool IsOpenHandle(MidiHandle handle) const;
  MidiResult EnsureEngine();
  MidiResult StartAudio();
  void StopAudio();
  bool HandleMasterVolume(const std::uint8_t* body, std::size_t length);

  const SynthDeviceConfig config_;
  const std::string sound_font_path_;
  mutable std::mutex mutex_;
  std::unique_ptr<Engine> engine_;
  MidiHandle open_handle_ = 0;
  MidiHandle last_handle_ = 0;
  int sound_font_loads_ = 0;
};
