// From a hit on the MIDI input to its sound, through JACK: a private server
// (dummy driver), the machine's input as the editor opens it, the thru, and
// the built-in synthesizer on its JACK output. A player client writes
// claves at known frames into our input port; a capture client records the
// synthesizer's ports. Printed per period: the delay from each hit's frame
// to its onset at our ports (median, p99, max; ms and periods), the same
// plus the card's playback latency (when the hit is heard), and the
// output's latency, which the heard delay should stay within a period of.
//
//   thru_delay_harness [--hits N] [--period FRAMES]...
//
// Needs jackd (jackd2) and TimGM6mb (timgm6mb-soundfont).

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/SystemMidiInput.h"
#include "engine/DrumThru.h"
#include "midi/MidiOut.h"
#include "synth/SynthContext.h"
#include "synth/SynthDevice.h"
#include "tests/support/AudioOnsets.h"
#include "tests/support/JackCapture.h"
#include "tests/support/JackNotePlayer.h"
#include "tests/support/PrivateJackServer.h"

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr std::uint8_t kClaves = 75;
// Far enough apart that each hit's sound has died before the next.
constexpr std::uint32_t kSpacing = kRate / 4;

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5)];
}

void PrintSpread(const char* what, const std::vector<double>& frames, int period) {
  const double toMs = 1000.0 / kRate;
  std::printf("  %-24s median %6.2f ms (%4.2f periods)  p99 %6.2f ms (%4.2f)  max %6.2f ms (%4.2f)\n",
              what, Percentile(frames, 0.5) * toMs, Percentile(frames, 0.5) / period,
              Percentile(frames, 0.99) * toMs, Percentile(frames, 0.99) / period,
              Percentile(frames, 1) * toMs, Percentile(frames, 1) / period);
}

template <typename TCondition>
bool WaitFor(TCondition condition, TClock::duration deadline) {
  const auto end = TClock::now() + deadline;
  while (!condition()) {
    if (TClock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool Run(int period, int hits) {
  std::printf("period %d frames (%.2f ms) at %d Hz, %d hits\n", period, 1000.0 * period / kRate,
              kRate, hits);
  TPrivateJackServer server(kRate, period);
  if (!server.Error().empty()) {
    std::printf("  no private JACK server: %s\n", server.Error().c_str());
    return false;
  }
  TSynthContext context;
  TSynthDeviceConfig config;
  config.SoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  config.AudioDrivers = {"jack"};
  TSynthDevice synth(context, config);
  if (synth.SoundFontPath().empty()) {
    std::printf("  no TimGM6mb.sf2 (timgm6mb-soundfont)\n");
    return false;
  }
  TMidiOut output(synth, {0, 0});
  // The output runs from its first program change on, as it does once a
  // test or an audition has played.
  output.ChangeProgramNum(0, 0);
  TDrumThru thru(output);

  std::string missing;
  const auto opening = TClock::now();
  std::unique_ptr<TMidiInput> input = OpenSystemMidiInput(missing);
  const auto opened = TClock::now();
  if (input == nullptr) {
    std::printf("  no MIDI input:\n%s", missing.c_str());
    return false;
  }
  input->OnNoteOn = [&thru](int note, int velocity, TMidiTime struck) {
    thru.Strike(note, velocity, struck);
  };
  TJackNotePlayer player("velmora-player");
  const auto starting = TClock::now();
  if (!player.Ok() || !input->Start() ||
      !input->Connect(std::string(kJackSourcePrefix) + player.PortName())) {
    std::printf("  the input did not start or connect to the player\n");
    return false;
  }
  const auto started = TClock::now();
  const std::uint32_t length = kSpacing * static_cast<std::uint32_t>(hits + 4);
  TJackCapture capture(length);
  const std::vector<std::string> left = capture.ConnectionsOf("system:playback_1");
  const std::vector<std::string> right = capture.ConnectionsOf("system:playback_2");
  if (!capture.Ok() || left.size() != 1 || right.size() != 1 ||
      !capture.ConnectFrom(left[0], right[0])) {
    std::printf("  cannot record the synthesizer's ports\n");
    return false;
  }
  std::this_thread::sleep_for(500ms);
  std::printf("  the input opened in %.2f ms (as main does), started and connected in %.2f ms\n",
              std::chrono::duration<double, std::milli>(opened - opening).count(),
              std::chrono::duration<double, std::milli>(started - starting).count());

  std::vector<TPlayedMessage> messages;
  for (int k = 0; k < hits; ++k)
    messages.push_back({static_cast<std::uint32_t>(k + 1) * kSpacing, {0x99, kClaves, 120}, 3});
  player.Play(messages);
  if (!WaitFor([&] { return player.Done() && capture.Recorded() == length; }, 120s)) {
    std::printf("  the hits were not all played and recorded in time\n");
    return false;
  }

  std::vector<float> stereo;
  stereo.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i)
    stereo.insert(stereo.end(), {capture.Left()[i], capture.Right()[i]});
  const std::vector<std::int64_t> onsets = FindOnsets(StereoToLevel(stereo), 0.02f);
  const auto captured = static_cast<std::int64_t>(capture.FirstFrame());
  const auto played = static_cast<std::int64_t>(player.FirstFrame());
  std::vector<double> atPorts;
  int unheard = 0;
  for (const TPlayedMessage& message : messages) {
    // The hit's frame in the recording; its onset is the first one after it.
    const std::int64_t hit = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(played + message.Frame) - static_cast<std::uint32_t>(captured));
    const auto onset = std::lower_bound(onsets.begin(), onsets.end(), hit);
    if (onset == onsets.end() || *onset - hit >= kSpacing) {
      ++unheard;
      continue;
    }
    atPorts.push_back(static_cast<double>(*onset - hit));
  }
  if (atPorts.empty()) {
    std::printf("  no hit heard (%zu onsets)\n", onsets.size());
    return false;
  }
  const double playback = capture.PlaybackLatency("system:playback_1");
  std::vector<double> heard = atPorts;
  for (double& frames : heard) frames += playback;
  const double latency = std::chrono::duration<double>(output.Latency()).count() * kRate;
  PrintSpread("hit -> our ports", atPorts, period);
  PrintSpread("hit -> heard", heard, period);
  std::printf("  output latency %.2f ms (%.2f periods), card playback latency %.0f frames;"
              " heard - latency: p99 %+.2f ms = %+.2f periods (goal <= 1)\n",
              1000.0 * latency / kRate, latency / period, playback,
              1000.0 * (Percentile(heard, 0.99) - latency) / kRate,
              (Percentile(heard, 0.99) - latency) / period);
  std::printf("  unheard %d, player's lost %d, capture overruns %d\n",
              unheard, player.Lost(), capture.Xruns());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int hits = 100;
  std::vector<int> periods;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hits") == 0 && i + 1 < argc) {
      hits = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--period") == 0 && i + 1 < argc) {
      periods.push_back(std::max(16, std::atoi(argv[++i])));
    } else {
      std::fprintf(stderr, "usage: %s [--hits N] [--period FRAMES]...\n", argv[0]);
      return 2;
    }
  }
  if (periods.empty()) periods = {64, 128, 256, 512};
  {
    // What a start costs on a machine without a JACK server.
    setenv("JACK_DEFAULT_SERVER", UniqueJackServerName().c_str(), 1);
    std::string missing;
    const auto opening = TClock::now();
    const bool none = OpenSystemMidiInput(missing) == nullptr;
    std::printf("no JACK server: the input %s in %.2f ms\n", none ? "found none" : "opened",
                std::chrono::duration<double, std::milli>(TClock::now() - opening).count());
    unsetenv("JACK_DEFAULT_SERVER");
  }
  bool all = true;
  for (int period : periods) all = Run(period, hits) && all;
  return all ? 0 : 1;
}
