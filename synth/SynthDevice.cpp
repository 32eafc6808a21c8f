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
TSynthDeviceConfig WithOutputs(TSynthContext& context, TSynthDeviceConfig config) {
  if (config.Outputs.empty()) config.Outputs = SystemAudioOutputs(context.Log);
  return config;
}

}  // namespace

std::string SynthDeviceName(const std::string& soundFont) {
  if (soundFont.empty()) return kSynthDeviceName;
  return CutUtf8(std::string(kSynthDeviceName) + " (" + SoundFontName(soundFont) + ")",
                 kMidiDeviceNameMax);
}

TSynthDevice::TSynthDevice(TSynthContext& context, TSynthDeviceConfig config)
    : FContext(context),
      FConfig(WithOutputs(context, std::move(config))),
      FSynth(context, FConfig),
      FKeeper(FConfig, FSynth, [this](std::chrono::milliseconds latency) {
        if (OnLatencyGrown) OnLatencyGrown(latency);
      }) {}

// The output stops before the synthesizer it plays goes.
TSynthDevice::~TSynthDevice() { FKeeper.Stop(); }

int TSynthDevice::DeviceCount() { return FSynth.Path().empty() ? 0 : 1; }

TMidiResult TSynthDevice::DeviceName(int id, std::string& name) {
  const std::string path = FSynth.Path();
  if (id != 0 || path.empty()) return kMidiBadDeviceId;
  name = SynthDeviceName(path);
  return kMidiOk;
}

bool TSynthDevice::SetSoundFont(const std::string& path, std::string& reason) {
  reason = SoundFontProblem(path);
  if (!reason.empty()) return false;
  TSynthFontSwap::TLoaded loaded = FSynth.Load(path, Latency(), reason);
  if (loaded.Engine == nullptr) return false;
  // Waits for the keeper's start or stop, if one runs, without a lock that
  // messages take.
  std::unique_lock change = FKeeper.HoldChanges();
  // A running output is followed by one of the new synthesizer's own, opened
  // while the old one plays on, so its server's wait holds nothing up.
  const bool wasRunning = FKeeper.Running();
  TSynthOutputKeeper::TOpenedOutput opened;
  if (wasRunning) opened = FKeeper.Open(*loaded.Engine, *loaded.Renderer);
  std::unique_ptr<TAudioOutput> oldOutput;
  TSynthFontSwap::TLoaded old;
  {
    std::lock_guard lock(FSynth.Mutex());
    oldOutput = FKeeper.Replace(std::move(opened));
    old = FSynth.Replace(std::move(loaded), path);
  }
  // The old output renders only the old synthesizer, so it ends before that
  // goes; its server's wait and the fonts' release happen outside the locks.
  oldOutput.reset();
  old.Renderer.reset();
  old.Engine.reset();
  // An output that cannot open beside another (a sound card used directly)
  // opens once the old one has gone.
  if (wasRunning) FKeeper.Start();
  return true;
}

bool TSynthDevice::IsOpenHandle(TMidiHandle handle) const {
  return handle != 0 && handle == FOpenHandle;
}

TMidiResult TSynthDevice::Open(int id, TMidiHandle& handle) {
  handle = 0;
  // Opens, font changes and the keeper's starts one at a time; no handle is
  // given out before the end, so nothing else comes between.
  std::unique_lock change = FKeeper.HoldChanges();
  {
    std::lock_guard lock(FMutex);
    if ((id != 0 && id != kMidiMapper) || FSynth.Path().empty()) return kMidiBadDeviceId;
    if (FOpenHandle != 0) return kMidiAllocated;
    std::lock_guard synth(FSynth.Mutex());
    if (TMidiResult r = FSynth.Ensure(Latency()); r != kMidiOk) return r;
    FSynth.RendererInUse()->Clear();
    // A newly opened device starts from power-on state, whatever was played before.
    FSynth.EngineInUse()->PowerOn();
  }
  // An output must be known to open, or the device is of no use; once one
  // has, the next starts only when there is something to play.
  if (!FKeeper.Proven()) {
    if (TMidiResult r = FKeeper.Start(); r != kMidiOk) return r;
  }
  std::lock_guard lock(FMutex);
  FKeeper.Keep();
  // A keeper waiting for a start must look after the output started here.
  FKeeper.Wake(/*always=*/true);
  FKeeper.Opened();
  FOpenHandle = ++FLastHandle;
  handle = FOpenHandle;
  return kMidiOk;
}

TMidiResult TSynthDevice::ShortMessage(TMidiHandle handle, std::uint32_t message, TMidiTime due) {
  std::lock_guard lock(FMutex);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  if ((message & 0x80) == 0) return kMidiInvalidParam;  // a data byte where a status belongs
  const int kind = message & 0xF0;
  // What a player sends before it plays: the output had better run.
  const bool noteOn = IsNoteOn(message);
  const bool wakes = noteOn || kind == 0xC0;
  const TMidiClock::time_point now = TMidiClock::now();
  if (noteOn) {
    FKeeper.NoteOn(now);
  } else if (wakes) {
    FKeeper.ProgramChange(now);
  }
  {
    // Nothing plays: a controller sets the synthesizer's state at once.
    std::lock_guard synth(FSynth.Mutex());
    FSynth.RendererInUse()->Queue(due, message,
                                  /*at_once_when_empty=*/!FKeeper.Running() && !wakes);
  }
  if (wakes) FKeeper.Wake();
  return kMidiOk;
}

TMidiResult TSynthDevice::PrepareLongMessage(TMidiHandle handle, const std::uint8_t* data,
                                             std::size_t length) {
  std::lock_guard lock(FMutex);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  if (data == nullptr || length == 0) return kMidiInvalidParam;
  return kMidiOk;
}

// FluidSynth does not know the universal master volume, so it sets the
// synthesizer's gain: linear in the 14-bit value, full scale = the default
// gain. Under the synthesizer's lock.
bool TSynthDevice::HandleMasterVolume(const std::uint8_t* body, std::size_t length) {
  if (length != 6 || body[0] != kUniversalRealTime || body[1] != kAllDevices ||
      body[2] != kDeviceControl || body[3] != kMasterVolume) {
    return false;
  }
  const int volume = (body[4] & 0x7F) | (body[5] & 0x7F) << 7;
  TSynthEngine& engine = *FSynth.EngineInUse();
  engine.SetGain(engine.BaseGain() * volume / 16383.0);
  return true;
}

// The synthesizer takes a message at once, so it is complete when this returns.
TMidiResult TSynthDevice::SendLongMessage(TMidiHandle handle, const std::uint8_t* data,
                                          std::size_t length) {
  std::lock_guard lock(FMutex);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  if (data == nullptr || length < 2 || data[0] != 0xF0 || data[length - 1] != 0xF7) {
    return kMidiInvalidParam;
  }
  std::lock_guard synth(FSynth.Mutex());
  FSynth.RendererInUse()->Flush();
  const std::uint8_t* body = data + 1;
  const std::size_t bodyLength = length - 2;
  if (bodyLength == 0 || HandleMasterVolume(body, bodyLength)) return kMidiOk;
  return FSynth.EngineInUse()->SysEx(body, bodyLength) ? kMidiOk : kMidiError;
}

TMidiResult TSynthDevice::UnprepareLongMessage(TMidiHandle handle) {
  std::lock_guard lock(FMutex);
  return IsOpenHandle(handle) ? kMidiOk : kMidiInvalidHandle;
}

TMidiClock::duration TSynthDevice::Latency(TMidiHandle handle) {
  {
    std::lock_guard lock(FMutex);
    if (!IsOpenHandle(handle)) return {};
  }
  return Latency();
}

// Like a hardware reset: pedals up, then every note released.
TMidiResult TSynthDevice::Reset(TMidiHandle handle) {
  std::lock_guard lock(FMutex);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  std::lock_guard synth(FSynth.Mutex());
  FSynth.RendererInUse()->Flush();
  FSynth.EngineInUse()->ReleaseAll();
  return kMidiOk;
}

// Silences at once; the output itself stops a little later on the keeper's
// thread, so no close waits for an audio thread.
TMidiResult TSynthDevice::Close(TMidiHandle handle) {
  std::lock_guard lock(FMutex);
  if (!IsOpenHandle(handle)) return kMidiInvalidHandle;
  {
    std::lock_guard synth(FSynth.Mutex());
    FSynth.RendererInUse()->Clear();
    FSynth.EngineInUse()->Silence();
  }
  FKeeper.Closed(TMidiClock::now());
  FOpenHandle = 0;
  return kMidiOk;
}
