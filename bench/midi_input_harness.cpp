// The MIDI input path through JACK: a player client writes note-ons at known
// frames into our port on a private server (dummy driver); for each, the
// span from the moment it was written to our OnNoteOn call, and from its
// frame's time (the cycle's start plus its offset) to the time the call
// carries. Prints figures, asserts nothing.
//
//   midi_input_harness [--notes N]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midiin/JackMidiInput.h"
#include "tests/support/JackNotePlayer.h"
#include "tests/support/PrivateJackServer.h"

namespace {

using TClock = std::chrono::steady_clock;

// Sorts a copy and takes the value at p * (n - 1), rounded to the nearest index. For n = 2000 and
// p = 0.99, 1979.01 + 0.5 truncates to index 1979. An empty set gives 0.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

void Measure(int rate, int period, int notes) {
  // Each call starts its own server at the given rate and period. Every early return prints why
  // and measures nothing.
  TPrivateJackServer server(rate, period);
  if (!server.Error().empty()) {
    std::printf("no private JACK server: %s\n", server.Error().c_str());
    return;
  }
  std::string error;
  std::unique_ptr<TJackMidiInput> input = TJackMidiInput::Open(error);
  if (input == nullptr) {
    std::printf("no input: %s\n", error.c_str());
    return;
  }
  // The mutex guards both vectors, which are only appended together under it. So index i in
  // `called` and `carried` comes from the same call. Reserving `notes` entries keeps appends
  // within the expected count from reallocating.
  std::mutex mutex;
  std::vector<TClock::time_point> called;
  std::vector<TMidiTime> carried;
  called.reserve(static_cast<std::size_t>(notes));
  carried.reserve(static_cast<std::size_t>(notes));
  input->OnNoteOn = [&](int, int, TMidiTime time) {
    // The time is read before locking, so any wait for the mutex does not count toward the span.
    const auto now = TClock::now();
    std::lock_guard lock(mutex);
    called.push_back(now);
    carried.push_back(time);
  };
  input->Start();
  TJackNotePlayer player;
  if (!player.Ok() || !input->Connect(player.PortName())) {
    std::printf("no player client\n");
    return;
  }
  // A note every 1.37 periods: every offset within a cycle comes up.
  std::vector<TPlayedMessage> messages;
  // For a 64-frame period the spacing is 87 frames. Since 87 is not a multiple of 64, successive
  // notes land at different offsets within a cycle. Status 0x99 is a note-on on channel index 9,
  // with keys cycling from 35 to 81.
  const auto spacing = static_cast<std::uint32_t>(period * 137 / 100);
  for (int i = 0; i < notes; ++i) {
    TPlayedMessage m;
    m.Frame = static_cast<std::uint32_t>(i) * spacing;
    m.Bytes[0] = 0x99;
    m.Bytes[1] = static_cast<std::uint8_t>(35 + i % 47);
    m.Bytes[2] = 100;
    messages.push_back(m);
  }
  player.Play(std::move(messages));
  const auto deadline = TClock::now() + std::chrono::minutes(5);
  // Polls every 20 ms until every note has been called back or five minutes pass. If fewer arrive,
  // the figures cover only those received.
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (called.size() >= static_cast<std::size_t>(notes)) break;
    }
    if (TClock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<double> toCall, toCarried;
  {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < called.size(); ++i) {
      // Pairs the i-th call with the i-th note the player wrote.
      toCall.push_back(std::chrono::duration<double, std::micro>(called[i] - player.WriteTime(i)).count());
      toCarried.push_back(
          std::chrono::duration<double, std::micro>(carried[i] - player.FrameTime(i)).count());
    }
  }
  // For example, a 64-frame period at 48000 Hz gives about 1333 us.
  const double periodUs = 1e6 * period / rate;
  std::printf("%d Hz, period %d (%.0f us): %zu of %d notes, %llu overflows, port \"%s\"\n", rate,
              period, periodUs, toCall.size(), notes,
              static_cast<unsigned long long>(input->Overflows()), input->PortName().c_str());
  std::printf("  written -> OnNoteOn call (us): p50 %8.0f  p99 %8.0f  max %8.0f\n",
              Percentile(toCall, 0.5), Percentile(toCall, 0.99),
              toCall.empty() ? 0 : *std::max_element(toCall.begin(), toCall.end()));
  std::printf("  frame -> time reported  (us): p50 %8.0f  p99 %8.0f  max |.| %5.0f\n",
              Percentile(toCarried, 0.5), Percentile(toCarried, 0.99),
              toCarried.empty() ? 0
                                : std::abs(*std::max_element(toCarried.begin(), toCarried.end(),
                                                             [](double a, double b) {
                                                               return std::abs(a) < std::abs(b);
                                                             })));
}

}  // namespace

int main(int argc, char** argv) {
  int notes = 2000;
  for (int i = 1; i < argc; ++i) {
    // Any argument other than "--notes N" prints the usage and exits with 2. A non-numeric N
    // parses as 0 and is raised to 1.
    if (std::strcmp(argv[i], "--notes") == 0 && i + 1 < argc) {
      notes = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: midi_input_harness [--notes N]\n");
      return 2;
    }
  }
  // Runs four periods at 48 kHz, each on a fresh private server.
  for (int period : {64, 128, 256, 1024}) Measure(48000, period, notes);
  return 0;
}
