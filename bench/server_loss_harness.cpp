// The audio server going away while the editor plays, and coming back: a
// clave on every sixteenth through the real engine, timer, TMidiOut and
// built-in synthesizer into the PulseAudio server named by PULSE_SERVER
// (PulseAudio itself or PipeWire's pulse server). Each cycle kills the
// server (--kill, a shell command), changes the device while it is away,
// starts it again (--start, a command that returns once it runs) and
// records its default sink's monitor until the next kill. Prints, per
// cycle, the time from the server's return (its socket accepting) to our
// stream being back and to the first heard note, how far the heard notes
// lie off the grid heard before the first kill, how late the notes passed
// and how many beats were counted while the server was away; and finally
// how long a quit takes while the server is away. bench/server-loss.sh runs
// it against private servers.
//
// Usage: server_loss_harness --socket PATH --kill CMD --start CMD
//                            [--cycles N] [--away S] [--play S] [--tempo BPM]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/ClaveStyle.h"
#include "engine/AutoAccomp.h"
#include "midi/MidiOut.h"
#include "synth/SynthDevice.h"
#include "tests/support/AudioOnsets.h"
#include "tests/support/PrivatePulseServer.h"
#include "tests/support/PulseMonitorRecorder.h"
#include "tests/support/TestSynthContext.h"
#include "timer/KvTimer.h"

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Options {
  std::string Socket, Kill, Start;
  int Cycles = 5;
  double Away = 1.0;
  double Play = 6.0;
  int Tempo = 120;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--socket") o.Socket = value;
    if (flag == "--kill") o.Kill = value;
    if (flag == "--start") o.Start = value;
    if (flag == "--cycles") o.Cycles = std::atoi(value);
    if (flag == "--away") o.Away = std::atof(value);
    if (flag == "--play") o.Play = std::atof(value);
    if (flag == "--tempo") o.Tempo = std::atoi(value);
  }
  return o;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, i == 0 ? 0 : i - 1)];
}

std::vector<double> Magnitudes(const std::vector<double>& values) {
  std::vector<double> m;
  for (double v : values) m.push_back(std::fabs(v));
  return m;
}

// The lines the output writes to stderr, passed on, with the time each of
// the "back" lines came.
class StderrWatch {
 public:
  StderrWatch() {
    int fds[2];
    if (pipe(fds) != 0) return;
    real_ = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    read_ = fds[0];
    FThread = std::thread([this] { Run(); });
  }
  ~StderrWatch() {
    if (read_ < 0) return;
    std::fflush(stderr);
    dup2(real_, STDERR_FILENO);  // the pipe's last writer goes: the reader ends
    FThread.join();
    close(read_);
    close(real_);
  }
  // When a line saying the server is back came after `since`.
  std::optional<TClock::time_point> BackAfter(TClock::time_point since) {
    std::lock_guard lock(FMutex);
    for (TClock::time_point at : back_)
      if (at >= since) return at;
    return std::nullopt;
  }

 private:
  void Run() {
    std::string line;
    char c;
    while (read(read_, &c, 1) == 1) {
      line += c;
      if (c != '\n') continue;
      if (line.find("is back") != std::string::npos) {
        std::lock_guard lock(FMutex);
        back_.push_back(TClock::now());
      }
      (void)!write(real_, line.data(), line.size());
      line.clear();
    }
  }

  int read_ = -1, real_ = -1;
  std::thread FThread;
  std::mutex FMutex;
  std::vector<TClock::time_point> back_;
};

struct Cycle {
  TClock::time_point Killed, Started, Back;
  std::optional<TClock::time_point> StreamBack;
  std::optional<TClock::time_point> MonitorRuns;  // its first frames came
  TClock::duration DeviceChange{};
  int Beats = 0;  // counted while away
  std::unique_ptr<TPulseMonitorRecorder> Recording;
};

// Onsets of a recording, at the time the sink played each.
std::vector<TClock::time_point> HeardOnsets(const TPulseMonitorRecorder& recording) {
  const std::vector<float> frames = recording.Frames();
  std::vector<std::int64_t> onsets = FindOnsets(StereoToLevel(frames), 0.05f, 2400);
  std::erase_if(onsets, [](std::int64_t onset) { return onset < 2400; });
  std::vector<float> left(frames.size() / 2);
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = frames[2 * i];
  std::vector<TClock::time_point> heard;
  for (std::int64_t onset : onsets)
    heard.push_back(recording.FrameTime(AlignOnset(left, onsets.front(), onset)));
  return heard;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  if (options.Socket.empty() || options.Kill.empty() || options.Start.empty()) {
    std::fprintf(stderr,
                 "usage: server_loss_harness --socket PATH --kill CMD --start CMD "
                 "[--cycles N] [--away S] [--play S] [--tempo BPM]\n");
    return 2;
  }
  StderrWatch watch;
  const auto step = std::chrono::duration_cast<TClock::duration>(
      std::chrono::duration<double, std::milli>(std::round(15000.0 / options.Tempo)));
  const auto away =
      std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(options.Away));
  const auto play =
      std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(options.Play));

  // The monitor first, as after each return: a PipeWire graph's quantum
  // may follow the first stream, and the grid heard before and after must
  // be measured alike. It runs once it records (a null sink takes up to 2 s
  // to take up a new stream).
  auto first_recording = std::make_unique<TPulseMonitorRecorder>();
  for (int i = 0; i < 500 && first_recording->Recorded() == 0; ++i)
    std::this_thread::sleep_for(10ms);

  auto synth = std::make_unique<TSynthDevice>(TestSynthContext());
  auto midi = std::make_unique<TMidiOut>(
      *synth, TMidiOutOptions{.DefaultMidiOutDevID = kMidiMapper, .MidiOutCloseDelay = 600});
  if (!midi->OpenErrorText().empty()) {
    std::fprintf(stderr, "%s\n", midi->OpenErrorText().c_str());
    return 1;
  }
  std::printf("output %s, tempo %d BPM, away %.1f s, %d cycles\n", synth->AudioDriver().c_str(),
              options.Tempo, options.Away, options.Cycles);

  // What the worker sent: each note-on's due time and how late it passed.
  std::mutex sent_mutex;
  std::vector<std::pair<TClock::time_point, TClock::duration>> sent;
  sent.reserve(100000);
  midi->OnNoteOnEvent = [&](TMidiOut*, int channel, int, int volume) {
    if (channel != PercussChannel || volume == 0) return;
    const TClock::time_point due = TKvHiTimer::CurrentTickDue();
    std::lock_guard lock(sent_mutex);
    if (sent.size() < sent.capacity()) sent.emplace_back(due, TClock::now() - due);
  };
  std::atomic<int> beats{0};
  auto engine = std::make_unique<TAutoAccomp>();
  engine->OnNewBeatEvent = [&](TAutoAccomp*, int beat) {
    if (beat >= 0) beats.fetch_add(1);
  };
  engine->SetMidiOutput(midi.get());
  engine->LoadStyle(ClaveStyle());
  engine->SetTempo(options.Tempo);

  engine->SetStart(true);
  std::this_thread::sleep_for(play);

  std::vector<Cycle> cycles(static_cast<std::size_t>(options.Cycles));
  for (Cycle& cycle : cycles) {
    cycle.Killed = TClock::now();
    if (std::system(options.Kill.c_str()) != 0) std::fprintf(stderr, "the kill command failed\n");
    const int beats_before = beats.load();
    std::this_thread::sleep_until(cycle.Killed + away / 2);
    const auto changing = TClock::now();
    midi->SetDevID(kMidiMapper);  // the editor's device change, its pauses included
    cycle.DeviceChange = TClock::now() - changing;
    std::this_thread::sleep_until(cycle.Killed + away);
    cycle.Beats = beats.load() - beats_before;
    cycle.Started = TClock::now();
    if (std::system(options.Start.c_str()) != 0) std::fprintf(stderr, "the start command failed\n");
    while (!UnixSocketAccepts(options.Socket) && TClock::now() - cycle.Started < 30s)
      std::this_thread::sleep_for(1ms);
    cycle.Back = TClock::now();
    // A session manager may not have set the default sink yet.
    while (TClock::now() - cycle.Back < play) {
      cycle.Recording = std::make_unique<TPulseMonitorRecorder>();
      if (cycle.Recording->Started()) break;
      std::this_thread::sleep_for(20ms);
    }
    while (cycle.Recording->Recorded() == 0 && TClock::now() - cycle.Back < play)
      std::this_thread::sleep_for(2ms);
    if (cycle.Recording->Recorded() > 0) cycle.MonitorRuns = TClock::now();
    std::this_thread::sleep_until(cycle.Back + play);
    cycle.StreamBack = watch.BackAfter(cycle.Killed);
  }

  // Gone again, and the program quits while it is away.
  if (std::system(options.Kill.c_str()) != 0) std::fprintf(stderr, "the kill command failed\n");
  std::this_thread::sleep_for(500ms);
  const auto quitting = TClock::now();
  engine.reset();
  const auto engine_gone = TClock::now();
  midi.reset();
  const auto midi_gone = TClock::now();
  synth.reset();
  const auto synth_gone = TClock::now();

  // The grid: due times plus the offset heard before the first kill.
  std::vector<std::pair<TClock::time_point, TClock::duration>> notes;
  {
    std::lock_guard lock(sent_mutex);
    notes = sent;
  }
  auto off_grid = [&](TClock::time_point heard, TClock::duration offset) {
    // The nearest due time, the offset taken off.
    const TClock::time_point at = heard - offset;
    auto next =
        std::lower_bound(notes.begin(), notes.end(), at,
                         [](const auto& note, TClock::time_point t) { return note.first < t; });
    double best = 1e9;
    if (next != notes.end()) best = Ms(at - next->first);
    if (next != notes.begin() && std::fabs(Ms(at - std::prev(next)->first)) < std::fabs(best))
      best = Ms(at - std::prev(next)->first);
    return best;
  };
  const std::vector<TClock::time_point> before = HeardOnsets(*first_recording);
  std::vector<double> offsets;
  for (TClock::time_point heard : before) {
    // The newest note due before it: a sound never comes before its note.
    auto next =
        std::upper_bound(notes.begin(), notes.end(), heard,
                         [](TClock::time_point t, const auto& note) { return t < note.first; });
    if (next != notes.begin()) offsets.push_back(Ms(heard - std::prev(next)->first));
  }
  const double offset_ms = Percentile(offsets, 0.5);
  const auto offset = std::chrono::duration_cast<TClock::duration>(
      std::chrono::duration<double, std::milli>(offset_ms));
  std::printf("before the first kill: %zu notes heard, due -> heard %.1f ms (typical)\n",
              before.size(), offset_ms);

  std::vector<double> stream_back, monitor_runs, first_heard, first_off, rest_off, late_away,
      late_playing;
  for (const auto& [due, late] : notes) {
    const bool is_away = std::any_of(cycles.begin(), cycles.end(), [&](const Cycle& c) {
      return due >= c.Killed && due < c.Back;
    });
    (is_away ? late_away : late_playing).push_back(Ms(late));
  }
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    const Cycle& cycle = cycles[i];
    const std::vector<TClock::time_point> heard = HeardOnsets(*cycle.Recording);
    std::printf("cycle %zu: start command %.0f ms; server accepting -> ", i + 1,
                Ms(cycle.Back - cycle.Started));
    if (cycle.StreamBack) {
      stream_back.push_back(Ms(*cycle.StreamBack - cycle.Back));
      std::printf("our stream back %.0f ms, ", stream_back.back());
    } else {
      std::printf("our stream never back, ");
    }
    if (cycle.MonitorRuns) {
      monitor_runs.push_back(Ms(*cycle.MonitorRuns - cycle.Back));
      std::printf("the monitor records %.0f ms, ", monitor_runs.back());
    }
    if (heard.empty()) {
      std::printf(cycle.MonitorRuns
                      ? "nothing heard\n"
                      : "nothing heard: the server never answered its monitor either\n");
      continue;
    }
    first_heard.push_back(Ms(heard.front() - cycle.Back));
    first_off.push_back(off_grid(heard.front(), offset));
    std::vector<double> off;
    for (std::size_t k = 1; k < heard.size(); ++k) off.push_back(off_grid(heard[k], offset));
    rest_off.insert(rest_off.end(), off.begin(), off.end());
    const auto expected_beats = static_cast<int>((cycle.Back - cycle.Killed) / (4 * step));
    std::printf(
        "first heard %.0f ms, %+.1f ms off the grid; the next %zu off by p50 %.2f, max "
        "%.2f ms; while away %d beats counted (about %d due), device change %.0f ms\n",
        first_heard.back(), first_off.back(), off.size(), Percentile(Magnitudes(off), 0.5),
        Percentile(Magnitudes(off), 1.0), cycle.Beats, expected_beats, Ms(cycle.DeviceChange));
  }
  std::printf(
      "summary: server accepting -> our stream back p50 %.0f, max %.0f ms; -> its "
      "monitor records p50 %.0f, max %.0f ms; -> first heard p50 %.0f, max %.0f ms\n",
      Percentile(stream_back, 0.5), Percentile(stream_back, 1.0), Percentile(monitor_runs, 0.5),
      Percentile(monitor_runs, 1.0), Percentile(first_heard, 0.5), Percentile(first_heard, 1.0));
  std::printf(
      "summary: off the grid from before: first note back p50 %.2f, max %.2f ms; the "
      "others p50 %.2f, p99 %.2f, max %.2f ms (n=%zu)\n",
      Percentile(Magnitudes(first_off), 0.5), Percentile(Magnitudes(first_off), 1.0),
      Percentile(Magnitudes(rest_off), 0.5), Percentile(Magnitudes(rest_off), 0.99),
      Percentile(Magnitudes(rest_off), 1.0), rest_off.size());
  std::printf(
      "summary: note-ons passed after their due time: while playing p50 %.2f, max %.2f ms; "
      "while away p50 %.2f, max %.2f ms\n",
      Percentile(late_playing, 0.5), Percentile(late_playing, 1.0), Percentile(late_away, 0.5),
      Percentile(late_away, 1.0));
  std::printf(
      "quit while away: engine %.1f ms, TMidiOut %.1f ms (its close pause 600), "
      "synthesizer %.1f ms\n",
      Ms(engine_gone - quitting), Ms(midi_gone - engine_gone), Ms(synth_gone - midi_gone));
  return 0;
}
