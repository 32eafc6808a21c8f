#pragma once
// One FluidSynth synthesizer with the shared GM sound font, set up alike for
// the live device and the offline render.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "synth/TimedRenderer.h"

typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;
class FluidLogQuiet;
class SoundFontUse;
struct TFluidSynthApi;
struct TSynthContext;

inline constexpr int kSynthChannels = 16;

// What a channel of the synthesizer holds now.
struct TSynthChannelState {
  int Program = -1;
  int Bank = -1;
  int Volume = -1;             // control change 7
  double FineTuneCents = 0.0;  // from the fine-tuning registered parameter
};

class TSynthEngine final : public TSynthTarget {
 public:
  enum class TFailure { None, NoSynthesizer, NoSoundFont };

  // nullptr, and why in `failure`, when FluidSynth does not start or the font
  // does not load (and then, in `fontReason` when given, why the library did
  // not load, or what FluidSynth said about the file, "" when nothing).
  // soundFont "" makes a synthesizer without a font, silent until it takes
  // one (TakeSoundFontOf). The first one loads FluidSynth (context.Library).
  // context outlives the engine.
  static std::unique_ptr<TSynthEngine> Create(TSynthContext& context, const std::string& soundFont,
                                              double sampleRate, TFailure& failure,
                                              std::string* fontReason = nullptr);
  ~TSynthEngine() override;
  TSynthEngine(const TSynthEngine&) = delete;
  TSynthEngine& operator=(const TSynthEngine&) = delete;

  // For a synthesizer made without a font: puts the font `loaded` holds on its stack, shared, so no
  // file is read and this synthesizer is not held up. The programs chosen so
  // far take their sounds from it. false when loaded has no font.
  bool TakeSoundFontOf(const TSynthEngine& loaded);

  // The rate it renders at: Create's, or the last SetSampleRate's.
  double SampleRate() const { return FSampleRate; }
  // Renders at this rate from now on. Every sound is cut: call only when
  // nothing is heard, before an output starts.
  void SetSampleRate(double sampleRate);

  // The power-on state: every channel and controller reset, the default gain.
  void PowerOn();
  // The gain FluidSynth starts with; SetGain changes it.
  double BaseGain() const { return FBaseGain; }
  void SetGain(double gain);

  // A short message: status | data1 << 8 | data2 << 16.
  void Apply(std::uint32_t message) override;
  void Write(float* left, float* right, int offset, int frames) override;
  // Interleaved stereo 16-bit frames, dithered.
  void WriteInterleaved16(std::int16_t* frames, int count);
  // A system-exclusive message without its F0 and F7; false when refused.
  bool SysEx(const std::uint8_t* body, std::size_t length);
  // Pedals up, then every note released.
  void ReleaseAll();
  // Every sound cut at once.
  void Silence();
  int ActiveVoices() const;
  // false for a channel out of range.
  bool ChannelState(int channel, TSynthChannelState& state) const;

 private:
  explicit TSynthEngine(TSynthContext& context) : FContext(context) {}

  TSynthContext& FContext;
  const TFluidSynthApi* FFluid = nullptr;
  fluid_settings_t* FSettings = nullptr;
  fluid_synth_t* FSynth = nullptr;
  std::unique_ptr<SoundFontUse> FFont;
  // Until a font comes, FluidSynth would warn about every program it lacks.
  std::unique_ptr<FluidLogQuiet> FWaitingQuiet;
  double FBaseGain = 0.2;
  double FSampleRate = 0.0;
};
