// How evenly the drums come out of the built-in synthesizer: plays drum
// style 1 at 120 BPM for 10 s through the real engine, timer, TMidiOut and
// synthesizer, with the synthesizer writing its audio to a WAV file in
// 1 ms blocks (64 frames at 64 kHz) paced by the clock as a sound card would
// pace it. Then finds the drum onsets in the audio and prints how far they
// lie from the 125 ms step grid, next to the same figures for the moments
// the notes were sent.
//
// Usage: synth_timing_harness [output.wav] [seconds]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/AutoAccomp.h"
#include "midi/MidiOut.h"
#include "midi/SynthDevice.h"
#include "styles/Presets.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSampleRate = 64000.0;
constexpr int kPeriodFrames = 64;  // 1 ms
constexpr double kTempo = 120.0;
constexpr double kStepMs = 15000.0 / kTempo;  // 125 ms

struct Wave {
  int Rate = 0;
  std::vector<float> Mix;  // left + right, per frame
};

// 16-bit PCM WAV as written by the synthesizer's file driver.
bool ReadWave(const std::string& path, Wave& wave) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    std::uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  int channels = 0;
  int bits = 0;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = u32(at + 4);
    const std::size_t body = at + 8;
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && body + 16 <= bytes.size()) {
      channels = u16(body + 2);
      wave.Rate = static_cast<int>(u32(body + 4));
      bits = u16(body + 14);
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      if (channels <= 0 || bits != 16 || wave.Rate <= 0) return false;
      const std::size_t available = std::min<std::size_t>(size, bytes.size() - body);
      const std::size_t frames = available / (2 * channels);
      wave.Mix.assign(frames, 0.0f);
      for (std::size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
          wave.Mix[f] += static_cast<std::int16_t>(u16(body + (f * channels + c) * 2)) / 32768.0f;
        }
      }
      return true;
    }
    at = body + size + (size & 1);
  }
  return false;
}

// Where a sound starts, in frames: a 0.25 ms window whose peak jumps well
// above the level of 5 to 20 ms before it (so a hit under a ringing cymbal
// still counts), traced back to where the rise left that level; at most one
// per half step.
std::vector<std::size_t> FindRises(const Wave& wave) {
  const std::size_t window = std::max(1, wave.Rate / 4000);
  const std::size_t windows = wave.Mix.size() / window;
  std::vector<float> envelope(windows);
  for (std::size_t w = 0; w < windows; ++w) {
    float peak = 0.0f;
    for (std::size_t f = w * window; f < (w + 1) * window; ++f) {
      peak = std::max(peak, std::fabs(wave.Mix[f]));
    }
    envelope[w] = peak;
  }
  const std::size_t far = 80;   // 20 ms
  const std::size_t near = 20;  // 5 ms
  const std::size_t refractory = static_cast<std::size_t>(kStepMs / 2 * 4);
  std::vector<std::size_t> rises;
  std::size_t last = 0;
  for (std::size_t w = far; w < windows; ++w) {
    float background = 0.0f;
    for (std::size_t h = w - far; h < w - near; ++h) background = std::max(background, envelope[h]);
    if (envelope[w] <= 3.0f * background + 0.004f) continue;
    if (!rises.empty() && w - last < refractory) continue;
    std::size_t start = w;
    while (start > w - near && envelope[start - 1] > 1.5f * background + 0.001f) --start;
    rises.push_back(start * window);
    last = w;
  }
  return rises;
}

// Onsets in ms. Sounds differ in how fast they rise, so each rise is matched
// by cross-correlation against the first rise of the same sound and timed
// from it: the shape of the attack drops out, the timing stays. Each onset
// carries the index of its sound's first onset.
struct Onset {
  double Ms = 0;
  std::size_t Reference = 0;
};

std::vector<Onset> FindOnsets(const Wave& wave) {
  const std::vector<std::size_t> rises = FindRises(wave);
  const auto ms = [&](double frames) { return 1000.0 * frames / wave.Rate; };
  const std::ptrdiff_t before = wave.Rate / 200;  // 5 ms
  const std::ptrdiff_t length = wave.Rate / 40;   // 25 ms
  const std::ptrdiff_t max_lag = wave.Rate / 200;
  const auto total = static_cast<std::ptrdiff_t>(wave.Mix.size());
  // Normalised correlation of the excerpt at a with the one at b.
  auto correlate = [&](std::ptrdiff_t a, std::ptrdiff_t b) {
    double ab = 0, aa = 0, bb = 0;
    for (std::ptrdiff_t i = 0; i < length; ++i) {
      const double x = wave.Mix[a + i];
      const double y = wave.Mix[b + i];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
  };
  std::vector<Onset> onsets;
  std::vector<std::size_t> references;  // indexes into onsets
  for (std::size_t rise : rises) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(rise) - before;
    if (at - max_lag < 0 || at + max_lag + length > total) continue;
    Onset onset{ms(rise), onsets.size()};
    for (std::size_t r : references) {
      const std::ptrdiff_t ref_at =
          static_cast<std::ptrdiff_t>(std::llround(onsets[r].Ms * wave.Rate / 1000.0)) - before;
      double best = 0.0;
      std::ptrdiff_t best_lag = 0;
      for (std::ptrdiff_t lag = -max_lag; lag <= max_lag; ++lag) {
        const double c = correlate(ref_at, at + lag);
        if (c > best) {
          best = c;
          best_lag = lag;
        }
      }
      if (best > 0.9) {
        onset.Ms = onsets[r].Ms + ms(static_cast<double>(at + best_lag - ref_at));
        onset.Reference = r;
        break;
      }
    }
    if (onset.Reference == onsets.size()) references.push_back(onsets.size());
    onsets.push_back(onset);
  }
  return onsets;
}

struct Deviations {
  std::size_t Count = 0;
  double Mean = 0;  // signed, ms: late is positive
  double MeanAbs = 0;
  double P99Abs = 0;
  double MaxAbs = 0;
};

// Each time against the grid through its reference time, to the nearest
// step; the references themselves are not counted.
Deviations GridDeviations(const std::vector<double>& times, const std::vector<double>& refs,
                          double step = kStepMs) {
  Deviations d;
  std::vector<double> abs_devs;
  double sum = 0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double relative = times[i] - refs[i];
    if (relative == 0.0) continue;
    const double dev = relative - std::round(relative / step) * step;
    sum += dev;
    abs_devs.push_back(std::fabs(dev));
  }
  if (abs_devs.empty()) return d;
  std::sort(abs_devs.begin(), abs_devs.end());
  d.Count = abs_devs.size();
  d.Mean = sum / d.Count;
  double abs_sum = 0;
  for (double a : abs_devs) abs_sum += a;
  d.MeanAbs = abs_sum / d.Count;
  const auto p99 = static_cast<std::size_t>(std::ceil(0.99 * d.Count)) - 1;
  d.P99Abs = abs_devs[std::min(d.Count - 1, p99)];
  d.MaxAbs = abs_devs.back();
  return d;
}

// Least-squares step length: the period the events really kept.
double FittedStep(const std::vector<double>& times) {
  if (times.size() < 2) return 0;
  double sk = 0, st = 0, skk = 0, skt = 0;
  const double n = static_cast<double>(times.size());
  for (double t : times) {
    const double k = std::round((t - times.front()) / kStepMs);
    sk += k;
    st += t;
    skk += k * k;
    skt += k * t;
  }
  return (n * skt - sk * st) / (n * skk - sk * sk);
}

void Print(const char* what, const Deviations& d, double step) {
  std::printf(
      "%-26s n=%3zu  mean %+6.3f  mean|dev| %6.3f  p99|dev| %6.3f  max|dev| %6.3f ms"
      "  (step %.4f ms)\n",
      what, d.Count, d.Mean, d.MeanAbs, d.P99Abs, d.MaxAbs, step);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string output =
      argc > 1 ? argv[1]
               : (std::filesystem::temp_directory_path() / "velmora_synth_timing.wav").string();
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;

  SynthDeviceConfig config;
  config.AudioDrivers = {"file"};
  config.OutputFile = output;
  config.SampleRate = kSampleRate;
  config.PeriodSize = kPeriodFrames;
  SynthDevice synth(config);
  if (synth.DeviceCount() == 0) {
    std::fprintf(stderr, "no GM sound font found (install timgm6mb-soundfont)\n");
    return 1;
  }

  // The editor's test style around drum style 1.
  const TDrumStyleType& drums = PresetStyles()[0].Main.Percuss;
  TAccompStyleType style = BlankStyle();
  style.Name.Assign(drums.Name.Str());
  style.BeatsPerBar = drums.Beats;
  style.Main.Percuss = drums;
  style.Main.TwoBars = drums.TwoBars;
  style.Main.PercussVolume = 9;
  style.Main.ChordVolume = 0;
  style.Main.ArpeggioVolume = 0;
  style.Main.BassVolume = 0;

  // When each drum note-on was handed to the synthesizer, by the worker.
  std::vector<Clock::time_point> sent;
  sent.reserve(100000);
  {
    DefaultMidiOutDevID = -1;
    MidiOutCloseDelay = 0;
    TMidiOut midi(synth);
    if (!midi.OpenErrorText().empty()) {
      std::fprintf(stderr, "%s\n", midi.OpenErrorText().c_str());
      return 1;
    }
    midi.OnNoteOnEvent = [&sent](TMidiOut*, int channel, int, int volume) {
      if (channel == PercussChannel && volume > 0 && sent.size() < sent.capacity()) {
        sent.push_back(Clock::now());
      }
    };
    TAutoAccomp engine;
    engine.SetMidiOutput(&midi);
    engine.LoadStyle(style);
    engine.SetTempo(kTempo);
    engine.SetStart(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    engine.SetStart(false);
    // The engine goes first, then the output closes the synthesizer, which
    // finishes the file.
  }
  std::printf("drum style 1 \"%s\", %d beats, two bars %d, %.0f BPM, %.1f s, driver %s\n",
              drums.Name.Utf8().c_str(), drums.Beats, drums.TwoBars, kTempo, seconds,
              config.AudioDrivers.front().c_str());

  Wave wave;
  if (!ReadWave(output, wave)) {
    std::fprintf(stderr, "cannot read %s\n", output.c_str());
    return 1;
  }
  std::printf("audio: %s, %.3f s at %d Hz in %d-frame (%.2f ms) blocks\n", output.c_str(),
              static_cast<double>(wave.Mix.size()) / wave.Rate, wave.Rate, kPeriodFrames,
              1000.0 * kPeriodFrames / wave.Rate);

  // Several drums on one step are one moment on the grid.
  std::vector<double> sent_ms;
  for (const Clock::time_point& t : sent) {
    const double ms = std::chrono::duration<double, std::milli>(t - sent.front()).count();
    if (sent_ms.empty() || ms - sent_ms.back() > kStepMs / 2) sent_ms.push_back(ms);
  }
  const std::vector<double> sent_refs(sent_ms.size(), sent_ms.empty() ? 0.0 : sent_ms.front());
  const std::vector<Onset> onsets = FindOnsets(wave);
  std::vector<double> onset_ms, onset_refs;
  std::size_t sounds = 0;
  for (const Onset& onset : onsets) {
    onset_ms.push_back(onset.Ms);
    onset_refs.push_back(onsets[onset.Reference].Ms);
    if (onset.Reference == onset_ms.size() - 1) ++sounds;
  }
  std::printf("steps with drums sent: %zu; onsets found in the audio: %zu, of %zu sounds\n",
              sent_ms.size(), onsets.size(), sounds);
  std::printf(
      "deviation from the %.0f ms grid, in ms, late = + (grid through the first event;\n"
      "for the audio, through the first onset of the same sound):\n",
      kStepMs);
  const double sent_step = FittedStep(sent_ms);
  const double onset_step = FittedStep(onset_ms);
  Print("notes sent (worker clock)", GridDeviations(sent_ms, sent_refs), sent_step);
  Print("onsets in the audio", GridDeviations(onset_ms, onset_refs), onset_step);
  std::printf("the same against a grid of the fitted step (jitter without the drift):\n");
  Print("notes sent (worker clock)", GridDeviations(sent_ms, sent_refs, sent_step), sent_step);
  Print("onsets in the audio", GridDeviations(onset_ms, onset_refs, onset_step), onset_step);
  return 0;
}
