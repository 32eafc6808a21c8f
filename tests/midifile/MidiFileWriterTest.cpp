// The MIDI file writer: its bytes for a small playback, written out here
// byte by byte; messages out of time order; a long name; what it refuses;
// and that the file reaches the disk through the safe save path only.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "midifile/MidiFileImport.h"
#include "midifile/MidiFileScan.h"
#include "midifile/MidiFileWriter.h"

namespace {

class MidiFileWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmora-writer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Folder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }

  std::string Written(const TTimedPlaybackType& playback, int beats, const std::string& name,
                      const std::string& expectedReason = "") {
    const std::filesystem::path file = Folder / "out.mid";
    EXPECT_EQ(WritePlaybackMidiFile(playback, beats, name, file), expectedReason);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  std::filesystem::path Folder;
};

std::uint32_t Word(int status, int data1, int data2 = 0) {
  return static_cast<std::uint32_t>(status | data1 << 8 | data2 << 16);
}

// 120 BPM: a step of 125 ms is 120 ticks.
TTimedPlaybackType Small() {
  TTimedPlaybackType p;
  p.StepInterval = 125;
  p.StepCount = 2;
  p.EndTime = 250;
  p.Messages = {{0, Word(0xC5, 0)},        {0, Word(0x89, 36, 64)},   {0, Word(0x99, 36, 127)},
                {125, Word(0x89, 38, 64)}, {125, Word(0x99, 38, 90)}, {250, Word(0x89, 38, 64)}};
  return p;
}

TEST_F(MidiFileWriter, SmallPlaybackByteForByte) {
  const std::string expected = std::string(
      "MThd\x00\x00\x00\x06"
      "\x00\x00\x00\x01\x01\xE0"  // format 0, one track, 480 ticks per quarter
      "MTrk\x00\x00\x00\x32"
      "\x00\xFF\x03\x04Rock"
      "\x00\xFF\x51\x03\x07\xA1\x20"      // 500,000 µs per quarter
      "\x00\xFF\x58\x04\x03\x02\x18\x08"  // 3/4
      "\x00\xC5\x00"
      "\x00\x89\x24\x40"
      "\x00\x99\x24\x7F"
      "\x78\x89\x26\x40"  // step 1: 120 ticks
      "\x00\x99\x26\x5A"
      "\x78\x89\x26\x40"
      "\x00\xFF\x2F\x00",
      22 + 50);
  EXPECT_EQ(Written(Small(), 3, "Rock"), expected);
}

TEST_F(MidiFileWriter, MessagesTakeTheirPlaceInTimeInTheOrderSent) {
  TTimedPlaybackType p = Small();
  // Step 300 (36,000 ticks) needs a three-byte delta; the end follows it.
  p.Messages = {{250, Word(0x99, 40, 1)},
                {0, Word(0x99, 41, 2)},
                {250, Word(0x99, 42, 3)},
                {37500, Word(0x99, 43, 4)},
                {0, Word(0x99, 44, 5)}};
  p.EndTime = 37500;
  const std::string bytes = Written(p, 4, "");
  const std::string events = bytes.substr(22 + 4 + 7 + 8);
  EXPECT_EQ(events, std::string("\x00\x99\x29\x02"
                                "\x00\x99\x2C\x05"
                                "\x81\x70\x99\x28\x01"
                                "\x00\x99\x2A\x03"
                                "\x82\x97\x30\x99\x2B\x04"
                                "\x00\xFF\x2F\x00",
                                27));
  const TMidiFileScan scan = ScanMidiFile(bytes);
  ASSERT_EQ(scan.Reason, "");
  ASSERT_EQ(scan.Notes.size(), 5u);
  EXPECT_EQ(scan.Notes.back().Tick, 36000u);
}

TEST_F(MidiFileWriter, NameCutToOneByteOfLength) {
  const std::string name(300, 'n');
  const std::string bytes = Written(Small(), 4, name);
  ASSERT_GT(bytes.size(), 30u);
  EXPECT_EQ(bytes.substr(22, 4), std::string("\x00\xFF\x03\x7F", 4));
  EXPECT_EQ(bytes.substr(26, 128), std::string(127, 'n') + '\0');
  EXPECT_EQ(ScanMidiFile(bytes).TrackName, std::string(127, 'n'));
}

TEST_F(MidiFileWriter, RefusesWhatAFileCannotHold) {
  TTimedPlaybackType noStep = Small();
  noStep.StepInterval = 0;
  EXPECT_EQ(WritePlaybackMidiFile(noStep, 4, "x", Folder / "a.mid"), "没有步长");
  TTimedPlaybackType endsEarly = Small();
  endsEarly.EndTime = 125;
  EXPECT_EQ(WritePlaybackMidiFile(endsEarly, 4, "x", Folder / "b.mid"), "无法加入MIDI事件");
  TTimedPlaybackType system = Small();
  system.Messages.push_back({250, 0xF8});
  EXPECT_EQ(WritePlaybackMidiFile(system, 4, "x", Folder / "c.mid"), "无法加入MIDI事件");
  EXPECT_FALSE(std::filesystem::exists(Folder / "a.mid"));
  EXPECT_FALSE(std::filesystem::exists(Folder / "b.mid"));
  EXPECT_FALSE(std::filesystem::exists(Folder / "c.mid"));
}

// The file is written in one go through the save path: no file of the
// writer's own beside it, so a link planted where one was once made is
// never followed.
TEST_F(MidiFileWriter, NoTemporaryFileOfItsOwn) {
  const std::filesystem::path victim = Folder / "victim";
  std::ofstream(victim) << "keep";
  const std::filesystem::path out = Folder / "out.mid";
  std::filesystem::path planted = out;
  planted += ".smf" + std::to_string(::getpid());
  std::filesystem::create_symlink(victim, planted);

  const std::string bytes = Written(Small(), 4, "Rock");
  EXPECT_EQ(ImportMidiFile(out).Reason, "");
  std::ifstream in(victim);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"out.mid", "victim", planted.filename().string()}));
  EXPECT_FALSE(bytes.empty());
}

}  // namespace
