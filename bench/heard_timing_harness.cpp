// What the listener hears: plays a clave on every sixteenth through the real
// engine, timer, TMidiOut and built-in synthesizer into the PulseAudio server
// named by PULSE_SERVER, records that server's default monitor in the same
// process, finds the onsets in the recording and times them on the
// recording's own sample clock. Prints the onset-interval jitter, notes
// lost or doubled, the latency from a note's due time to its sound, this
// process's CPU and context switches while playing (and the audio server's,
// given its pid) and, with --device-change-at, how the beat fares across a
// device change. bench/heard-timing.sh runs it against a private server.
//
// Usage: heard_timing_harness [--tempo BPM] [--seconds S] [--device-change-at S]
//                             [--server-pid PID] [--wav FILE]

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/ClaveStyle.h"
#include "devices/SystemDevices.h"
#include "engine/AutoAccomp.h"
#include "midi/MidiOut.h"
#include "synth/SynthContext.h"
#include "synth/SynthDevice.h"
#include "tests/support/AudioOnsets.h"
#include "timer/KvTimer.h"

namespace {

using TClock = std::chrono::steady_clock;
constexpr int kRate = 48000;
// 20 ms reads: a recorder asking for less would lower the latency the
// server runs its device at, and so change what is measured.
constexpr int kChunkFrames = 960;

double Ms(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Options {
  int Tempo = 120;
  double Seconds = 10;
  double DeviceChangeAt = 0;
  int ServerPid = 0;
  std::string Wav;
};

// The recording, and when each chunk of it was captured.
class Recorder {
 public:
  bool Start(std::string& error) {
    pa_sample_spec sample_format{PA_SAMPLE_S16LE, kRate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = kChunkFrames * 4;
    int code = 0;
    pa_ = pa_simple_new(nullptr, "velmora-heard-timing", PA_STREAM_RECORD, "@DEFAULT_MONITOR@",
                        "monitor", &sample_format, nullptr, &attr, &code);
    if (pa_ == nullptr) {
      error = pa_strerror(code);
      return false;
    }
    samples_.reserve(static_cast<std::size_t>(kRate) * 2 * 200);
    FThread = std::thread([this] { Run(); });
    return true;
  }
  void Stop() {
    stop_ = true;
    FThread.join();
    pa_simple_free(pa_);
    // Each read ends at the frame captured its latency before it returned;
    // the server's figure reads 0 at times, and such reads are used only
    // when there are no others. A null sink hands its monitor nothing while
    // no stream plays into it, so frames before such a pause were captured
    // earlier than the count says: the mapping comes from the second half,
    // which the playing fills without a pause.
    std::vector<TClock::time_point> starts, unsure;
    for (std::size_t i = reads_.size() / 2; i < reads_.size(); ++i) {
      const auto end = std::chrono::nanoseconds(static_cast<std::int64_t>(i + 1) * kChunkFrames *
                                                1000000000LL / kRate);
      (reads_[i].Latency.count() > 0 ? starts : unsure)
          .push_back(reads_[i].At - reads_[i].Latency - end);
    }
    if (starts.empty()) starts.swap(unsure);
    first_frame_ = starts.empty() ? TClock::time_point{} : starts[starts.size() / 2];
  }

  // Monotonic time at which the sink played frame `frame`, for the frames
  // after the last pause of the sink (see Stop). The null sink's clock is the
  // system's, so frames follow at the sample rate.
  TClock::time_point FrameTime(std::int64_t frame) const {
    return first_frame_ + std::chrono::nanoseconds(frame * 1000000000LL / kRate);
  }
  const std::vector<std::int16_t>& Samples() const { return samples_; }

 private:
  struct Read {
    TClock::time_point At;
    std::chrono::microseconds Latency;
  };

  void Run() {
    std::int16_t buffer[kChunkFrames * 2];
    while (!stop_) {
      int code = 0;
      if (pa_simple_read(pa_, buffer, sizeof buffer, &code) < 0) break;
      const TClock::time_point at = TClock::now();
      const pa_usec_t latency = pa_simple_get_latency(pa_, &code);
      reads_.push_back({at, std::chrono::microseconds(latency)});
      samples_.insert(samples_.end(), buffer, buffer + kChunkFrames * 2);
    }
  }

  pa_simple* pa_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread FThread;
  std::vector<Read> reads_;
  std::vector<std::int16_t> samples_;
  TClock::time_point first_frame_{};
};

struct SentNote {
  TClock::time_point Due;
  TClock::time_point Sent;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto i = static_cast<std::size_t>(std::ceil(p * values.size())) - 1;
  return values[std::min(values.size() - 1, std::max<std::size_t>(i, 0))];
}

void PrintSpread(const char* what, const std::vector<double>& values) {
  std::vector<double> magnitudes;
  for (double v : values) magnitudes.push_back(std::fabs(v));
  std::printf("%-34s n=%5zu  p50 %7.3f  p99 %7.3f  max %7.3f ms\n", what, values.size(),
              Percentile(magnitudes, 0.5), Percentile(magnitudes, 0.99),
              Percentile(magnitudes, 1.0));
}

double ProcessCpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < text.size()) {
    const auto space = text.find(' ', at);
    fields.push_back(text.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  if (fields.size() < 13) return 0;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;  // utime, stime
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--tempo") o.Tempo = std::atoi(value);
    if (flag == "--seconds") o.Seconds = std::atof(value);
    if (flag == "--device-change-at") o.DeviceChangeAt = std::atof(value);
    if (flag == "--server-pid") o.ServerPid = std::atoi(value);
    if (flag == "--wav") o.Wav = value;
  }
  return o;
}

void WriteWav(const std::string& path, const std::vector<std::int16_t>& samples) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 2);
  f.write("RIFF", 4), u32(36 + bytes), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(2);
  u32(kRate), u32(kRate * 4), u16(4), u16(16), f.write("data", 4), u32(bytes);
  f.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  Recorder recorder;
  std::string error;
  if (!recorder.Start(error)) {
    std::fprintf(stderr, "cannot record the server's monitor: %s\n", error.c_str());
    return 1;
  }

  std::vector<SentNote> sent;
  sent.reserve(100000);
  std::mutex sent_mutex;
  TClock::time_point change_began{}, change_ended{};
  rusage usage_before{}, usage_after{};
  double server_before = 0, server_after = 0;
  TClock::time_point play_began, play_ended;
  TSynthContext synth_context;
  TSystemDevices system_devices(synth_context, "", TSynthDeviceConfig{}.Latency);
  {
    TMidiOut midi(system_devices.Devices(),
                  {.DefaultMidiOutDevID = kMidiMapper, .MidiOutCloseDelay = 600});
    if (!midi.OpenErrorText().empty()) {
      std::fprintf(stderr, "%s\n", midi.OpenErrorText().c_str());
      recorder.Stop();
      return 1;
    }
    midi.OnNoteOnEvent = [&](TMidiOut*, int channel, int, int volume) {
      if (channel != PercussChannel || volume == 0) return;
      std::lock_guard lock(sent_mutex);
      if (sent.size() < sent.capacity())
        sent.push_back({TKvHiTimer::CurrentTickDue(), TClock::now()});
    };
    TAutoAccomp engine;
    engine.SetMidiOutput(&midi);
    engine.LoadStyle(ClaveStyle());
    engine.SetTempo(options.Tempo);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));

    getrusage(RUSAGE_SELF, &usage_before);
    if (options.ServerPid != 0) server_before = ProcessCpuSeconds(options.ServerPid);
    play_began = TClock::now();
    engine.SetStart(true);
    const auto end = play_began + std::chrono::duration<double>(options.Seconds);
    if (options.DeviceChangeAt > 0) {
      std::this_thread::sleep_until(play_began +
                                    std::chrono::duration<double>(options.DeviceChangeAt));
      change_began = TClock::now();
      midi.SetDevID(kMidiMapper);
      change_ended = TClock::now();
    }
    std::this_thread::sleep_until(end);
    engine.SetStart(false);
    play_ended = TClock::now();
    getrusage(RUSAGE_SELF, &usage_after);
    if (options.ServerPid != 0) server_after = ProcessCpuSeconds(options.ServerPid);
    // The monitor may trail the sink (see FrameTime): record until the last
    // notes are in.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  }
  recorder.Stop();
  if (!options.Wav.empty()) WriteWav(options.Wav, recorder.Samples());

  // Onsets, on the recording's clock.
  // A clave at full volume peaks near 0.22, with a second bump of 0.05
  // 15 ms later that must not count; the first 100 ms of a monitor
  // stream may hold noise of the server's own, and nothing of ours plays then.
  std::vector<float> level(recorder.Samples().size() / 2);
  for (std::size_t i = kRate / 10; i < level.size(); ++i)
    level[i] =
        std::max(std::abs(recorder.Samples()[2 * i]), std::abs(recorder.Samples()[2 * i + 1])) /
        32768.0f;
  const std::vector<std::int64_t> onsets = FindOnsets(level, 0.1f, kRate / 200);
  const double step_ms = std::round(15000.0 / options.Tempo);

  // Each onset belongs to the sent note whose due time, plus the typical
  // latency, lies nearest to it. The recording's clock is known to a few
  // milliseconds (see FrameTime), and a sound never comes before its note:
  // each onset is laid on the newest note due before it (or at most 10 ms
  // after), and the typical latency is the median of those distances. A
  // periodic rhythm gives no other hold: the onsets alone fit every shift.
  double typical = 0;
  {
    std::vector<double> offsets;
    std::size_t k = 0;
    for (std::int64_t onset : onsets) {
      const TClock::time_point at = recorder.FrameTime(onset) + std::chrono::milliseconds(10);
      while (k + 1 < sent.size() && sent[k + 1].Due <= at) ++k;
      if (!sent.empty() && sent[k].Due <= at) offsets.push_back(Ms(at - sent[k].Due) - 10);
    }
    typical = Percentile(offsets, 0.5);
  }
  std::vector<int> owner(onsets.size(), -1);
  std::vector<bool> heard(sent.size(), false);
  std::size_t next = 0;
  int extra = 0;
  for (std::size_t i = 0; i < onsets.size(); ++i) {
    const TClock::time_point at = recorder.FrameTime(onsets[i]);
    while (next < sent.size() && Ms(at - sent[next].Due) - typical > step_ms / 2) ++next;
    if (next < sent.size() && std::fabs(Ms(at - sent[next].Due) - typical) <= step_ms / 2 &&
        !heard[next]) {
      owner[i] = static_cast<int>(next);
      heard[next] = true;
    } else {
      ++extra;
    }
  }
  // Notes due before the output first sounded: a server that takes a while to
  // take up a new stream skips them, and the beat joins at the next one.
  std::size_t before_sound = 0;
  while (before_sound < sent.size() && !heard[before_sound]) ++before_sound;
  const auto lost = std::count(heard.begin() + static_cast<long>(before_sound), heard.end(), false);

  std::vector<double> interval_error, nominal_error, latency, sent_late;
  for (std::size_t i = 0; i < onsets.size(); ++i) {
    if (owner[i] < 0) continue;
    const SentNote& note = sent[owner[i]];
    latency.push_back(Ms(recorder.FrameTime(onsets[i]) - note.Due));
    sent_late.push_back(Ms(note.Sent - note.Due));
    if (i > 0 && owner[i - 1] >= 0 && owner[i - 1] == owner[i] - 1) {
      const double heard_interval = (onsets[i] - onsets[i - 1]) * 1000.0 / kRate;
      interval_error.push_back(heard_interval - Ms(note.Due - sent[owner[i - 1]].Due));
      nominal_error.push_back(heard_interval - step_ms);
    }
  }

  const double played = Ms(play_ended - play_began) / 1000.0;
  auto cpu = [](const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  const long switches = (usage_after.ru_nvcsw + usage_after.ru_nivcsw) -
                        (usage_before.ru_nvcsw + usage_before.ru_nivcsw);

  std::printf("tempo %d BPM (step %.0f ms), %.1f s, uid %d\n", options.Tempo, step_ms, played,
              static_cast<int>(getuid()));
  std::printf(
      "notes sent %zu, onsets heard %zu, never heard %ld, extra onsets %d, "
      "due before the output first sounded %zu\n",
      sent.size(), onsets.size(), static_cast<long>(lost), extra, before_sound);
  PrintSpread("heard interval - due interval", interval_error);
  PrintSpread("heard interval - nominal step", nominal_error);
  PrintSpread("worker lateness (sent - due)", sent_late);
  // Only the spread: the monitor's clock offset is not known to the
  // millisecond (a null sink pauses its monitor while nothing plays).
  std::printf("%-34s p1-p99 %.2f ms, max-min %.2f ms\n", "latency due -> heard, spread",
              Percentile(latency, 0.99) - Percentile(latency, 0.01),
              latency.empty() ? 0.0
                              : *std::max_element(latency.begin(), latency.end()) -
                                    *std::min_element(latency.begin(), latency.end()));
  std::printf("CPU while playing: this process %.1f %%, %.0f context switches/s",
              100.0 * (cpu(usage_after) - cpu(usage_before)) / played, switches / played);
  if (options.ServerPid != 0)
    std::printf("; audio server %.1f %%", 100.0 * (server_after - server_before) / played);
  std::printf("\n");

  if (options.DeviceChangeAt > 0) {
    // The beat keeps its grid when the notes after the change follow the last
    // note before it by their due intervals, on the recording's own clock.
    // Only the first second after it: over longer spans the null sink's frame
    // count drifts against the system clock by itself.
    long last_before = -1;
    std::vector<double> shift;
    for (std::size_t i = 0; i < onsets.size(); ++i) {
      if (owner[i] < 0) continue;
      const SentNote& note = sent[owner[i]];
      if (note.Due < change_began) {
        last_before = static_cast<long>(i);
      } else if (last_before >= 0 && note.Due < change_ended + std::chrono::seconds(1)) {
        const double heard_ms = (onsets[i] - onsets[last_before]) * 1000.0 / kRate;
        shift.push_back(heard_ms - Ms(note.Due - sent[owner[last_before]].Due));
      }
    }
    if (!shift.empty()) {
      const double change_ms = Ms(change_ended - change_began);
      std::printf(
          "device change: %.0f ms; steps inside it %.0f; the %zu notes in the second "
          "after it off the grid before it by p50 %.3f, max %.3f ms\n",
          change_ms, change_ms / step_ms, shift.size(), Percentile(shift, 0.5),
          Percentile(
              [&] {
                std::vector<double> m;
                for (double o : shift) m.push_back(std::fabs(o));
                return m;
              }(),
              1.0));
    }
  }
  return 0;
}
