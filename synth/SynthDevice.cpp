#include "synth/SynthDevice.h"

#include "midi/DeviceName.h"
#include "synth/SoundFont.h"
#include "synth/SynthMessage.h"

namespace {

// Universal real-time, device control, master volume (without F0 ... F7).
constexpr std::uint8_t kUniversalRealTime = 0x7F;
constexpr std::uint8_t kAllDevices = 0x7F;
constexpr std::uint8_t kDeviceControl = 0x04;
constexpr std::uint8_t kMasterVolume = 0x01;

// Without a table of its own, a device opens the system's outputs.
SynthDeviceConfig WithOutputs(TSynthContext& context, SynthDeviceConfig config) {
  if (config.Outputs.empty()) config.Outputs = SystemAudioOutputs(context.Log);
  return config;
}

}  // namespace

std::string SynthDeviceName(const std::string& sound_font) {
  if (sound_font.empty()) return kSynthDeviceName;
  return CutUtf8(std::string(kSynthDeviceName) + " (" + SoundFontName(sound_font) + ")",
                 kMidiDeviceNameMax);
}

SynthDevice::SynthDevice(TSynthContext& context, SynthDeviceConfig config)
    : context_(context),
      config_(WithOutputs(context, std::move(config))),
      synth_(context, config_),
      keeper_(config_, synth_, [this](std::chrono::milliseconds latency) {
        if (OnLatencyGrown) OnLatencyGrown(latency);
      }) {}

// The output stops before the synthesizer it plays goes.
SynthDevice::~SynthDevice() { keeper_.Stop(); }

int SynthDevice::DeviceCount() { return synth_.Path().empty() ? 0 : 1; }

MidiResult SynthDevice::DeviceName(int id, std::string& name) {
  const std::string path = synth_.Path();
  if (id != 0 || path.empty()) return kMidiBadDeviceId;
  name = SynthDeviceName(path);
  return kMidiOk;
}

bool SynthDevice::SetSoundFont(const std::string& path, std::string& reason) {
  reason = SoundFontProblem(path);
  if (!reason.empty()) return false;
  SynthFontSwap::Loaded loaded = synth_.Load(path, Latency(), reason);
  if (loaded.Engine == nullptr) return false;
  // Waits for the keeper's start or stop, if one runs, without a lock that
  // messages take.
  std::unique_lock change = keeper_.HoldChanges();
  // A running output is followed by one of the new synthesizer's own, opened
  // while the old one plays on, so its server's wait holds nothing up.
  const bool was_running = keeper_.Running();
  SynthOutputKeeper::OpenedOutput opened;
  if (was_running) opened = keeper_.Open(*loaded.Engine, *loaded.Renderer);
  std::unique_ptr<AudioOutput> old_output;
  SynthFontSwap::Loaded old;
  {
    std::lock_guard lock(synth_.Mutex());
    old_output = keeper_.Replace(std::move(opened));
    old = synth_.Replace(std::move(loaded), path);
  }
  // The old output renders only the old synthesizer, so it ends before that
  // goes; its server's wait and the fonts' release happen outside the locks.
  old_output.reset();
  old.Renderer.reset();
  old.Engine.reset();
  // An output that cannot open beside another (a sound card used directly)
  // opens once the old one has gone.
  if (was_running) keeper_.Start();
  return true;
}

bool SynthDevice::IsOpenHandle(MidiHandle handle) const {
  return handle != 0 && handle == open_handle_;
}

MidiResult SynthDevice::Open(int id, MidiHandle& handle) {
  handle = 0;
  // Opens, font changes and the keeper's starts one at a time; no handle is
  // given out before the end, so nothing else comes between.
  std::unique_lock change = keeper_.HoldChanges();
  {
    std::lock_guard lock(mutex_);
    if ((id != 0 && id != kMidiMapper) || synth_.Path().empty()) return kMidiBadDeviceId;
    if (open_handle_ != 0) return kMidiAllocated;
    std::lock_guard synth(synth_.Mutex());
    if (MidiResult r = synth_.Ensure(Latency()); r != kMidiOk) return r;
    synth_.RendererInUse()->Clear();
    // A newly opened device starts from power-on state, whatever was played before.
    synth_.EngineInUse()->PowerOn();
  }
  // An output must be known to open, or the device is of no use; once one
  // has, the next starts only when there is something to play.
  if (!keeper_.Proven()) {
    if (MidiResult r = keeper_.Start(); r != kMidiOk) return r;
  }
  std::lock_guard lock(mutex_);
  keeper_.Keep();
  // A keeper waiting for a start must look after the output started here.
  keeper_.Wake(/*always=*/true);
  keeper_.Opened();
  open_handle_ = ++last_handle_;
  handle = open_handle_;
  return kMidiOk;
}

MidiResult SynthDevice::ShortMessage(MidiHandle handle, std::uint32_t message, MidiTime due) {
  std::lock_guard lock(mutex_);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  if ((message & 0x80) == 0) return kMidiInvalidParam;  // a data byte where a status belongs
  const int kind = message & 0xF0;
  // What a player sends before it plays: the output had better run.
  const bool note_on = IsNoteOn(message);
  const bool wakes = note_on || kind == 0xC0;
  const MidiClock::time_point now = MidiClock::now();
  if (note_on) {
    keeper_.NoteOn(now);
  } else if (wakes) {
    keeper_.ProgramChange(now);
  }
  {
    // Nothing plays: a controller sets the synthesizer's state at once.
    std::lock_guard synth(synth_.Mutex());
    synth_.RendererInUse()->Queue(due, message,
                                  /*at_once_when_empty=*/!keeper_.Running() && !wakes);
  }
  if (wakes) keeper_.Wake();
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
// synthesizer's gain: linear in the 14-bit value, full scale = the default
// gain. Under the synthesizer's lock.
bool SynthDevice::HandleMasterVolume(const std::uint8_t* body, std::size_t length) {
  if (length != 6 || body[0] != kUniversalRealTime || body[1] != kAllDevices ||
      body[2] != kDeviceControl || body[3] != kMasterVolume) {
    return false;
  }
  const int volume = (body[4] & 0x7F) | (body[5] & 0x7F) << 7;
  SynthEngine& engine = *synth_.EngineInUse();
  engine.SetGain(engine.BaseGain() * volume / 16383.0);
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
  std::lock_guard synth(synth_.Mutex());
  synth_.RendererInUse()->Flush();
  const std::uint8_t* body = data + 1;
  const std::size_t body_length = length - 2;
  if (body_length == 0 || HandleMasterVolume(body, body_length)) return kMidiOk;
  return synth_.EngineInUse()->SysEx(body, body_length) ? kMidiOk : kMidiError;
}

MidiResult SynthDevice::UnprepareLongMessage(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  return IsOpenHandle(handle) ? kMidiOk : kMidiInvalidHandle;
}

MidiClock::duration SynthDevice::Latency(MidiHandle handle) {
  {
    std::lock_guard lock(mutex_);
    if (!IsOpenHandle(handle)) return {};
  }
  return Latency();
}

// Like a hardware reset: pedals up, then every note released.
MidiResult SynthDevice::Reset(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  std::lock_guard synth(synth_.Mutex());
  synth_.RendererInUse()->Flush();
  synth_.EngineInUse()->ReleaseAll();
  return kMidiOk;
}

// Silences at once; the output itself stops a little later on the keeper's
// thread, so no close waits for an audio thread.
MidiResult SynthDevice::Close(MidiHandle handle) {
  std::lock_guard lock(mutex_);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  {
    std::lock_guard synth(synth_.Mutex());
    synth_.RendererInUse()->Clear();
    synth_.EngineInUse()->Silence();
  }
  keeper_.Closed(MidiClock::now());
  open_handle_ = 0;
  return kMidiOk;
}
