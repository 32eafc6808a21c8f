#include "midi/SynthDevice.h"

#include <dlfcn.h>
#include <fluidsynth.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

constexpr int kSynthChannels = 16;
constexpr std::uint32_t kSdlInitAudio = 0x10;  // SDL_INIT_AUDIO

// Universal real-time, device control, master volume (without F0 ... F7).
constexpr std::uint8_t kUniversalRealTime = 0x7F;
constexpr std::uint8_t kAllDevices = 0x7F;
constexpr std::uint8_t kDeviceControl = 0x04;
constexpr std::uint8_t kMasterVolume = 0x01;

// FluidSynth's SDL2 driver only opens when the program has started SDL's
// audio subsystem. SDL is already in the process through FluidSynth, so it
// is reached by symbol rather than by linking it a second time.
bool StartSdlAudio() {
  using InitFn = int (*)(std::uint32_t);
  auto init = reinterpret_cast<InitFn>(dlsym(RTLD_DEFAULT, "SDL_InitSubSystem"));
  return init != nullptr && init(kSdlInitAudio) == 0;
}

void StopSdlAudio() {
  using QuitFn = void (*)(std::uint32_t);
  auto quit = reinterpret_cast<QuitFn>(dlsym(RTLD_DEFAULT, "SDL_QuitSubSystem"));
  if (quit != nullptr) quit(kSdlInitAudio);
}

// SF2 and SF3 files are RIFF files of form "sfbk". Checked by hand: FluidSynth's
// own test hands other files to a loader that leaks on each of them.
bool IsSoundFontFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;  // follows links
  std::ifstream file(path, std::ios::binary);
  char header[12] = {};
  if (!file.read(header, sizeof header)) return false;
  return std::string_view(header, 4) == "RIFF" && std::string_view(header + 8, 4) == "sfbk";
}

}  // namespace

const std::vector<std::string>& DefaultSoundFontPaths() {
  static const std::vector<std::string> paths{
      "/usr/share/sounds/sf2/default-GM.sf2",
      "/usr/share/sounds/sf3/default-GM.sf3",
      "/usr/share/sounds/sf2/TimGM6mb.sf2",
  };
  return paths;
}

std::string FindSoundFont(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (IsSoundFontFile(path)) return path;
  }
  return {};
}

struct SynthDevice::Engine {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  fluid_audio_driver_t* driver = nullptr;
  std::string driver_name;
  bool sdl_started = false;
  double base_gain = 0.2;

  ~Engine() {
    if (driver != nullptr) delete_fluid_audio_driver(driver);
    if (sdl_started) StopSdlAudio();
    if (synth != nullptr) delete_fluid_synth(synth);
    if (settings != nullptr) delete_fluid_settings(settings);
  }
};

SynthDevice::SynthDevice(SynthDeviceConfig config)
    : config_(std::move(config)),
      sound_font_path_(config_.SoundFont.empty() ? FindSoundFont(DefaultSoundFontPaths())
                                                 : FindSoundFont({config_.SoundFont})) {
  // FluidSynth's JACK client would otherwise start a JACK server of its own
  // when none runs, taking the sound card from the desktop. A user's own
  // setting wins.
  setenv("JACK_NO_START_SERVER", "1", 0);
}

SynthDevice::~SynthDevice() {
  std::lock_guard lock(mutex_);
  if (engine_ != nullptr && engine_->synth != nullptr) {
    StopAudio();
    fluid_synth_all_sounds_off(engine_->synth, -1);
  }
  engine_.reset();
}

int SynthDevice::DeviceCount() { return sound_font_path_.empty() ? 0 : 1; }

MidiResult SynthDevice::DeviceName(int id, std::string& name) {
  if (id != 0 || DeviceCount() == 0) return kMidiBadDeviceId;
  name = kSynthDeviceName;
  return kMidiOk;
}

int SynthDevice::SoundFontLoads() const {
  std::lock_guard lock(mutex_);
  return sound_font_loads_;
}

std::string SynthDevice::AudioDriver() const {
  std::lock_guard lock(mutex_);
  return engine_ != nullptr ? engine_->driver_name : std::string();
}

bool SynthDevice::IsOpenHandle(MidiHandle handle) const {
  return handle != 0 && handle == open_handle_;
}

// The synthesizer and its sound font live as long as this object, so a
// device change only stops and starts the audio output.
MidiResult SynthDevice::EnsureEngine() {
  if (engine_ != nullptr) return kMidiOk;
  auto engine = std::make_unique<Engine>();
  engine->settings = new_fluid_settings();
  if (engine->settings == nullptr) return kMidiNoMemory;
  fluid_settings_setnum(engine->settings, "synth.sample-rate", config_.SampleRate);
  fluid_settings_setint(engine->settings, "audio.period-size", config_.PeriodSize);
  fluid_settings_setint(engine->settings, "audio.periods", config_.Periods);
  if (!config_.OutputFile.empty()) {
    fluid_settings_setstr(engine->settings, "audio.file.name", config_.OutputFile.c_str());
  }
  fluid_settings_getnum(engine->settings, "synth.gain", &engine->base_gain);
  engine->synth = new_fluid_synth(engine->settings);
  if (engine->synth == nullptr) return kMidiNoMemory;
  if (fluid_synth_sfload(engine->synth, sound_font_path_.c_str(), 1) == FLUID_FAILED) {
    return kMidiNotEnabled;
  }
  ++sound_font_loads_;
  engine_ = std::move(engine);
  return kMidiOk;
}

MidiResult SynthDevice::StartAudio() {
  for (const std::string& name : config_.AudioDrivers) {
    // A driver this FluidSynth was built without is skipped, not defaulted.
    if (fluid_settings_setstr(engine_->settings, "audio.driver", name.c_str()) != FLUID_OK) {
      continue;
    }
    const bool sdl = name == "sdl2";
    if (sdl && !StartSdlAudio()) continue;
    engine_->driver = new_fluid_audio_driver(engine_->settings, engine_->synth);
    if (engine_->driver != nullptr) {
      engine_->driver_name = name;
      engine_->sdl_started = sdl;
      return kMidiOk;
    }
    if (sdl) StopSdlAudio();
  }
  return config_.AudioDrivers.empty() ? kMidiOk : kMidiNoDriver;
}

void SynthDevice::StopAudio() {
  if (engine_->driver != nullptr) delete_fluid_audio_driver(engine_->driver);
  engine_->driver = nullptr;
  engine_->driver_name.clear();
  if (engine_->sdl_started) StopSdlAudio();
  engine_->sdl_started = false;
}

MidiResult SynthDevice::Open(int id, MidiHandle& handle) {
  handle = 0;
  std::lock_guard lock(mutex_);
  if ((id != 0 && id != kMidiMapper) || sound_font_path_.empty()) return kMidiBadDeviceId;
  if (open_handle_ != 0) return kMidiAllocated;
  if (MidiResult r = EnsureEngine(); r != kMidiOk) return r;
  // A newly opened device starts from power-on state, whatever was played before.
  fluid_synth_system_reset(engine_->synth);
  fluid_synth_set_gain(engine_->synth, static_cast<float>(engine_->base_gain));
  if (MidiResult r = StartAudio(); r != kMidiOk) return r;
  open_handle_ = ++last_handle_;
  handle = open_handle_;
  return kMidiOk;
}

MidiResult SynthDevice::ShortMessage(MidiHandle handle, std::uint32_t message) {
  std::lock_guard lock(mutex_);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  const int status = message & 0xFF;
  const int data1 = (message >> 8) & 0x7F;
  const int data2 = (message >> 16) & 0x7F;
  const int channel = status & 0x0F;
  fluid_synth_t* synth = engine_->synth;
  // FluidSynth answers "failed" for harmless cases (a note-off for a note that
  // does not sound), so its results say nothing about the device.
  switch (status & 0xF0) {
    case 0x80:
      fluid_synth_noteoff(synth, channel, data1);
      break;
    case 0x90:
      fluid_synth_noteon(synth, channel, data1, data2);  // velocity 0 is a note-off
      break;
    case 0xA0:
      fluid_synth_key_pressure(synth, channel, data1, data2);
      break;
    case 0xB0:
      fluid_synth_cc(synth, channel, data1, data2);  // includes RPN data entry
      break;
    case 0xC0:
      fluid_synth_program_change(synth, channel, data1);
      break;
    case 0xD0:
      fluid_synth_channel_pressure(synth, channel, data1);
      break;
    case 0xE0:
      fluid_synth_pitch_bend(synth, channel, data1 | data2 << 7);
      break;
    case 0xF0:
      break;  // system common and real-time: nothing a synthesizer keeps
    default:
      return kMidiInvalidParam;  // a data byte where a status belongs
  }
  return kMidiOk;
}

MidiResult SynthDevice::PrepareLongMessage(MidiHandle handle, const std::uint8_t* data,
                                           std::size_t length) {
  std::lock_guard lock(mutex_);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  if (data == nullptr || length == 0) return kMidiInvalidParam;
  return kMidiOk;
}

// FluidSynth does not know the universal master volume, so it sets the
// synthesizer's gain: linear in the 14-bit value, full scale = the default gain.
bool SynthDevice::HandleMasterVolume(const std::uint8_t* body, std::size_t length) {
  if (length != 6 || body[0] != kUniversalRealTime || body[1] != kAllDevices ||
      body[2] != kDeviceControl || body[3] != kMasterVolume) {
    return false;
  }
  const int volume = (body[4] & 0x7F) | (body[5] & 0x7F) << 7;
  const double gain = engine_->base_gain * volume / 16383.0;
  fluid_synth_set_gain(engine_->synth, static_cast<float>(gain));
  return true;
}

// The synthesizer takes a message at once, so it is complete when this returns.
MidiResult SynthDevice::SendLongMessage(MidiHandle handle, const std::uint8_t* data,
                                        std::size_t length) {
  std::lock_guard lock(mutex_);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  if (data == nullptr || length < 2 || data[0] != 0xF0 || data[length - 1] != 0xF7) {
    return kMidiInvalidParam;
  }
  const std::uint8_t* body = data + 1;
  const std::size_t body_length = length - 2;
  if (body_length == 0 || HandleMasterVolume(body, body_length)) return kMidiOk;
  int handled = 0;
  const int r = fluid_synth_sysex(engine_->synth, reinterpret_cast<const char*>(body),
                                  static_cast<int>(body_length), nullptr, nullptr, &handled, 0);
  return r == FLUID_OK ? kMidiOk : kMidiError;
}

MidiResult SynthDevice::UnprepareLongMessage(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  return IsOpenHandle(handle) ? kMidiOk : kMidiInvalidHandle;
}

// Like a hardware reset: pedals up, then every note released.
MidiResult SynthDevice::Reset(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  for (int channel = 0; channel < kSynthChannels; ++channel) {
    fluid_synth_cc(engine_->synth, channel, 64, 0);  // sustain
    fluid_synth_cc(engine_->synth, channel, 66, 0);  // sostenuto
  }
  fluid_synth_all_notes_off(engine_->synth, -1);
  return kMidiOk;
}

MidiResult SynthDevice::Close(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  StopAudio();
  fluid_synth_all_sounds_off(engine_->synth, -1);
  open_handle_ = 0;
  return kMidiOk;
}

MidiResult SynthDevice::RenderForTest(float* left, float* right, int frames) {
  std::lock_guard lock(mutex_);
  if (open_handle_ == 0 || engine_->driver != nullptr) return kMidiNotSupported;
  if (left == nullptr || right == nullptr || frames <= 0) return kMidiInvalidParam;
  const int r = fluid_synth_write_float(engine_->synth, frames, left, 0, 1, right, 0, 1);
  return r == FLUID_OK ? kMidiOk : kMidiError;
}

MidiResult SynthDevice::ChannelStateForTest(int channel, SynthChannelState& state) {
  std::lock_guard lock(mutex_);
  if (engine_ == nullptr) return kMidiNotEnabled;
  if (channel < 0 || channel >= kSynthChannels) return kMidiInvalidParam;
  int sound_font_id = 0;
  int bank = 0;
  int program = 0;
  if (fluid_synth_get_program(engine_->synth, channel, &sound_font_id, &bank, &program) !=
      FLUID_OK) {
    return kMidiError;
  }
  int volume = 0;
  fluid_synth_get_cc(engine_->synth, channel, 7, &volume);
  state.Program = program;
  state.Bank = bank;
  state.Volume = volume;
  state.FineTuneCents = fluid_synth_get_gen(engine_->synth, channel, GEN_FINETUNE);
  return kMidiOk;
}
