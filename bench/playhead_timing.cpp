// Eye against ear: the real editor window test-plays claves on every beat
// through the built-in synthesizer into the PulseAudio server PULSE_SERVER
// names, while this program records that server's monitor and notes when the
// first pattern row repaints its playhead onto each step. Each beat's repaint
// is set against its hit as the sink played it (on the recording's own
// clock), and the differences are printed: positive, the mark came after
// the sound. bench/playhead-timing.sh runs it under Xvfb against a private
// server.
//
// Usage: playhead_timing [--tempo BPM] [--seconds S] [--font FILE]

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/EditDrumStyle.h"
#include "app/EditorControls.h"
#include "app/EditorServices.h"
#include "app/QtMainThread.h"
#include "devices/SystemDevices.h"
#include "midi/MidiOut.h"
#include "styles/PatternText.h"
#include "synth/SynthContext.h"
#include "synth/SynthDevice.h"
#include "tests/support/AudioOnsets.h"
#include "tests/support/PulseMonitorRecorder.h"

namespace {

using TClock = std::chrono::steady_clock;

double Ms(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// Keeps each paint of the row that shows a new playhead step.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(TPatternLabel& row) : Row(row) { row.installEventFilter(this); }

  struct Mark {
    int Step;
    TClock::time_point At;
  };
  std::vector<Mark> Marks;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &Row && event->type() == QEvent::Paint) {
      const int step = Row.PlayheadStep();
      if (step >= 0 && (Marks.empty() || Marks.back().Step != step))
        Marks.push_back({step, TClock::now()});
    }
    return false;
  }

 private:
  TPatternLabel& Row;
};

void Wait(int ms) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(ms);
  while (timer.isActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
  int tempo = 120;
  double seconds = 20;
  std::string font;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--tempo"))
      tempo = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--seconds"))
      seconds = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--font"))
      font = argv[i + 1];
  }
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  TPulseMonitorRecorder recorder;
  if (!recorder.Started()) {
    std::fprintf(stderr, "cannot record the server's monitor\n");
    return 1;
  }
  QTemporaryDir data;
  TDataFolders folders;
  folders.DrumStyles = data.path().toStdString();
  folders.AccompStylesSearch = {folders.DrumStyles};
  TEditorServices services;
  TQtMainThread mainThread(services);
  TSynthContext synthContext;
  TSystemDevices devices(synthContext, font, TSynthDeviceConfig{}.Latency);
  TClock::duration latency{};
  std::vector<PaintWatch::Mark> marks;
  {
    TEditDrumStyleForm form(
        TEditorSetup{services, devices.Devices(), devices.Synth(), &mainThread, folders});
    form.show();
    TDrumStyleType claves{};
    claves.Beats = 4;
    claves.Tracks[0] = PatternTextToSteps("X--- X--- X--- X---");
    claves.Tracks[0].Enabled = 1;
    claves.Tracks[0].Note = 75;
    claves.Tracks[0].Volume = 9;
    form.ShowDrumStyle(claves);
    form.CommitDrumStyle();
    form.Controls().TempoSpinEdit->setValue(tempo);
    PaintWatch watch(*form.Controls().PatternLabels[0]);
    Wait(1500);  // the font loaded, the window up, the stream warm
    form.StartButtonClick();
    Wait(static_cast<int>(seconds * 1000));
    latency = form.MidiOut().Latency();
    form.StartButtonClick();
    Wait(2500);  // the monitor trails the sink
    marks = watch.Marks;
  }

  const std::vector<float> level = StereoToLevel(recorder.Frames());
  if (level.empty()) {
    std::fprintf(stderr, "nothing recorded\n");
    return 1;
  }
  const float peak = *std::max_element(level.begin(), level.end());
  const std::vector<std::int64_t> onsets = FindOnsets(level, peak / 4);
  // The i-th beat mark belongs with the i-th hit.
  std::vector<double> offsets;
  std::size_t hit = 0;
  for (const PaintWatch::Mark& mark : marks) {
    if (mark.Step % 4 != 0) continue;
    if (hit == onsets.size()) break;
    offsets.push_back(Ms(mark.At - recorder.FrameTime(onsets[hit++])));
  }
  std::printf("%d BPM, %.0f s, latency %.0f ms: %zu hits, %zu marks (%zu on a beat)\n", tempo,
              seconds, Ms(latency), onsets.size(), marks.size(), offsets.size());
  std::printf(
      "mark repainted after its hit was heard (ms): min %.2f  p50 %.2f  p95 %.2f  max %.2f\n",
      offsets.empty() ? 0 : *std::min_element(offsets.begin(), offsets.end()),
      Percentile(offsets, 0.5), Percentile(offsets, 0.95),
      offsets.empty() ? 0 : *std::max_element(offsets.begin(), offsets.end()));
  return 0;
}
