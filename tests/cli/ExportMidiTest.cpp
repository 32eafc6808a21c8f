// export-midi: the file read back with libsmf is, event for event, the
// engine's message stream for the same style and tempo.

// smf.h includes glib inside extern "C"; glib must come first for C++.
#include <glib.h>
#include <smf.h>

#include "CliTestSupport.h"
#include "engine/PlaybackRecording.h"

namespace {

using namespace cli_test;

struct TSmfEvent {
  int Pulses;
  std::vector<unsigned char> Bytes;
  bool operator==(const TSmfEvent&) const = default;
};

std::vector<TSmfEvent> ReadEvents(const std::string& file, int& ppqn, int& format) {
  std::vector<TSmfEvent> events;
  smf_t* smf = smf_load(file.c_str());
  if (smf == nullptr) return events;
  ppqn = smf->ppqn;
  format = smf->format;
  while (smf_event_t* e = smf_get_next_event(smf))
    events.push_back({e->time_pulses, {e->midi_buffer, e->midi_buffer + e->midi_buffer_length}});
  smf_delete(smf);
  return events;
}

// The stream as a MIDI file holds it: one step is a sixteenth note.
std::vector<TSmfEvent> Expected(const TTimedPlaybackType& playback, int ppqn) {
  std::vector<TSmfEvent> events;
  for (const TTimedMessage& m : playback.Messages) {
    const auto pulses = static_cast<int>(m.TimeMs / playback.StepInterval * ppqn / 4);
    std::vector<unsigned char> bytes{static_cast<unsigned char>(m.Word & 0xFF),
                                     static_cast<unsigned char>((m.Word >> 8) & 0xFF)};
    if ((m.Word & 0xE0) != 0xC0) bytes.push_back(static_cast<unsigned char>((m.Word >> 16) & 0xFF));
    events.push_back({pulses, bytes});
  }
  return events;
}

class ExportMidi : public CliFolder {};

struct TExportCase {
  int Slot;  // 1-based
  double Tempo;
  int Repeat;
};

TEST_F(ExportMidi, FileHoldsTheEnginesStream) {
  auto bank = PresetDrumBank();
  // Stop apart from Play, a volume the editor would show as 9, a second bar.
  bank->DrumStyles[30] = bank->DrumStyles[17];
  bank->DrumStyles[30].Tracks[0].Volume = 14;
  WriteRecord("DrumStyles.cfg", *bank);

  TPlaybackRecorder player;
  for (const TExportCase c :
       {TExportCase{1, 120, 1}, {2, 97, 3}, {7, 240, 2}, {18, 30, 1}, {31, 133, 2}}) {
    SCOPED_TRACE("slot " + std::to_string(c.Slot) + " at " + std::to_string(c.Tempo));
    const std::string out = PathOf("out.mid");
    const TRun run =
        Run({"export-midi", PathOf("DrumStyles.cfg"), std::to_string(c.Slot), out, "--tempo",
             std::to_string(c.Tempo), "--repeat", std::to_string(c.Repeat)});
    ASSERT_EQ(run.Status, 0) << run.Err;
    int ppqn = 0, format = -1;
    std::vector<TSmfEvent> events = ReadEvents(out, ppqn, format);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(format, 0);

    const TDrumStyleType& d = bank->DrumStyles[c.Slot - 1];
    const TTimedPlaybackType playback = player.Play(d, c.Tempo, c.Repeat);
    // Metadata first: name, tempo (four steps per quarter), time signature.
    std::vector<TSmfEvent> meta, channel;
    for (const TSmfEvent& e : events) (e.Bytes[0] == 0xFF ? meta : channel).push_back(e);
    const std::uint32_t quarter = static_cast<std::uint32_t>(playback.StepInterval) * 4000;
    const TSmfEvent tempo{
        0,
        {0xFF, 0x51, 0x03, static_cast<unsigned char>(quarter >> 16),
         static_cast<unsigned char>(quarter >> 8), static_cast<unsigned char>(quarter)}};
    const TSmfEvent signature{0, {0xFF, 0x58, 0x04, static_cast<unsigned char>(d.Beats), 2, 24, 8}};
    EXPECT_NE(std::find(meta.begin(), meta.end(), tempo), meta.end());
    EXPECT_NE(std::find(meta.begin(), meta.end(), signature), meta.end());
    const int endPulses = static_cast<int>(playback.EndTime / playback.StepInterval * ppqn / 4);
    EXPECT_EQ(meta.back().Pulses, endPulses);  // end of track at the stop

    EXPECT_EQ(channel, Expected(playback, ppqn));
    // Beyond restating the player: the programs at 0, every note on the
    // percussion channel at a whole step, velocities from the levels.
    ASSERT_GE(channel.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(channel[i].Bytes[0] & 0xF0, 0xC0);
    for (std::size_t i = 3; i < channel.size(); ++i) {
      EXPECT_EQ(channel[i].Bytes[0] & 0x0F, 9);
      EXPECT_EQ(channel[i].Pulses % (ppqn / 4), 0);
      if ((channel[i].Bytes[0] & 0xF0) == 0x90) {
        std::vector<int> velocities;
        for (const TPercussTrackType& t : d.Tracks)
          if (t.Enabled && t.Note == channel[i].Bytes[1])
            velocities.push_back(127 * 127 * 9 * std::clamp<int>(t.Volume, 0, 9) / 10287);
        EXPECT_NE(std::find(velocities.begin(), velocities.end(), channel[i].Bytes[2]),
                  velocities.end());
      }
    }
  }
}

TEST_F(ExportMidi, StyleThatPlaysNothingAndBadOptionsAreRefused) {
  WriteRecord("DrumStyles.cfg", *PresetDrumBank());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export-midi", PathOf("DrumStyles.cfg"), "30", PathOf("o.mid")},
        {"export-midi", PathOf("DrumStyles.cfg"), "1", PathOf("o.mid"), "--tempo", "300"},
        {"export-midi", PathOf("DrumStyles.cfg"), "1", PathOf("o.mid"), "--repeat", "0"},
        {"export-midi", PathOf("DrumStyles.cfg"), "73", PathOf("o.mid")},
        {"export-midi", PathOf("DrumStyles.cfg"), "1"}}) {
    const TRun run = Run(args);
    EXPECT_EQ(run.Status, 2) << args[2];
    EXPECT_FALSE(run.Err.empty());
    EXPECT_FALSE(std::filesystem::exists(PathOf("o.mid")));
  }
}

}  // namespace
