#pragma once
// An engine wired to a TMidiOut on the recording device, with every event
// logged, and builders for the small styles the engine tests play.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/AutoAccomp.h"
#include "midi/MidiOut.h"
#include "styles/ProgramFolder.h"
#include "styles/StyleTypes.h"
#include "tests/support/RecordingDevice.h"

namespace engine_test {

// "on 9 35 127", "off 9 35", "prog 5 48": one text per channel message.
inline std::string MessageText(std::uint32_t Word) {
  const int Status = Word & 0xFF;
  const int Channel = Status & 0x0F;
  const int Data1 = (Word >> 8) & 0xFF;
  const int Data2 = (Word >> 16) & 0xFF;
  switch (Status & 0xF0) {
    case 0x90:
      return "on " + std::to_string(Channel) + " " + std::to_string(Data1) + " " +
             std::to_string(Data2);
    case 0x80:
      return "off " + std::to_string(Channel) + " " + std::to_string(Data1);
    case 0xC0:
      return "prog " + std::to_string(Channel) + " " + std::to_string(Data1);
    default:
      return "msg " + std::to_string(Word);
  }
}

// Events as "beat 0", "fill-in end", "style change", "chord C", "synch end",
// each with the thread it fired on.
class TEventLog {
 public:
  struct TEntry {
    std::string Text;
    std::thread::id Thread;
  };

  void Attach(TAutoAccomp& Engine) {
    Engine.OnNewBeatEvent = [this](TAutoAccomp*, int BeatNum) {
      Add("beat " + std::to_string(BeatNum));
    };
    Engine.OnFillInEndEvent = [this](TAutoAccomp*) { Add("fill-in end"); };
    Engine.OnAccompStyleChange = [this](TAutoAccomp*) { Add("style change"); };
    Engine.OnAutoChordChange = [this](TAutoAccomp*, const std::string& Name) {
      Add("chord " + Name);
    };
    Engine.OnSynchEndEvent = [this](TAutoAccomp*) { Add("synch end"); };
  }

  void Add(std::string Text) {
    std::lock_guard<std::mutex> Lock(Mutex);
    Entries.push_back({std::move(Text), std::this_thread::get_id()});
  }

  // The texts logged since the last Take, and forgets them.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> Lock(Mutex);
    std::vector<std::string> Texts;
    for (const TEntry& Entry : Entries) Texts.push_back(Entry.Text);
    Entries.clear();
    return Texts;
  }

  std::vector<TEntry> TakeEntries() {
    std::lock_guard<std::mutex> Lock(Mutex);
    std::vector<TEntry> Taken;
    Taken.swap(Entries);
    return Taken;
  }

 private:
  std::mutex Mutex;
  std::vector<TEntry> Entries;
};

// A folder without AccompStyles.cfg, so the engine's library is the presets
// whatever lies beside the test program; removed when the process ends.
inline const std::filesystem::path& EmptyProgramFolder() {
  struct TScratchFolder {
    std::filesystem::path Path = std::filesystem::temp_directory_path() /
                                 ("velmora-engine-test-" + std::to_string(::getpid()));
    TScratchFolder() { std::filesystem::create_directories(Path); }
    ~TScratchFolder() {
      std::error_code Ignored;
      std::filesystem::remove_all(Path, Ignored);
    }
  };
  static const TScratchFolder Folder;
  return Folder.Path;
}

// Engine -> TMidiOut -> recording device. The engine goes first, as in the
// program, so its stop can still silence through the output.
class TEngineRig {
 public:
  TEngineRig() {
    Midi = std::make_unique<TMidiOut>(Device, TMidiOutOptions{.MidiOutCloseDelay = 0});
    Engine = std::make_unique<TAutoAccomp>();
    Events.Attach(*Engine);
    Engine->SetMidiOutput(Midi.get());
    Device.ClearLog();
  }
  ~TEngineRig() {
    Engine.reset();
    Midi.reset();
  }

  // The channel messages sent since the last Sent, and forgets them.
  std::vector<std::string> Sent() {
    std::vector<std::string> Texts;
    for (std::uint32_t Word : Device.ShortMessages()) Texts.push_back(MessageText(Word));
    Device.ClearLog();
    return Texts;
  }

  // Only the messages the calling thread sent; forgets all.
  std::vector<std::string> SentByThisThread() {
    std::vector<std::string> Texts;
    for (const TRecordedMessage& Message : Device.Log())
      if (Message.Kind == TRecordedMessage::rkShort && Message.Thread == std::this_thread::get_id())
        Texts.push_back(MessageText(Message.Word));
    Device.ClearLog();
    return Texts;
  }

  // One Tick; what it sent.
  std::vector<std::string> Step() {
    Engine->Tick();
    return Sent();
  }

  bool AllSlotsEmpty() const {
    for (const TChannelNotesType& Channel : Midi->NoteTable())
      for (int Note : Channel)
        if (Note != -1) return false;
    return true;
  }

  TRecordingDevice Device;
  std::unique_ptr<TMidiOut> Midi;
  std::unique_ptr<TAutoAccomp> Engine;
  TEventLog Events;
};

// --- Style builders ---

// An empty style of BeatsPerBar beats: every part silent (Beats 0, level 0).
inline TAccompStyleType MakeStyle(int BeatsPerBar) {
  TAccompStyleType Style{};
  Style.Name.AssignUtf8("test");
  Style.DefaultTempo = 120;
  Style.BeatsPerBar = static_cast<std::int8_t>(BeatsPerBar);
  return Style;
}

// Sets a flag array from "x..x": x sets the step, anything else clears it.
inline void SetFlags(std::uint8_t (&Flags)[kMaxPatternSteps], std::string_view Pattern) {
  for (int Step = 0; Step < kMaxPatternSteps; ++Step)
    Flags[Step] = Step < static_cast<int>(Pattern.size()) && Pattern[Step] == 'x' ? 1 : 0;
}

inline void SetTrack(TDrumStyleType& Percuss, int Track, int Note, int Volume,
                     std::string_view Play, std::string_view Stop) {
  TPercussTrackType& T = Percuss.Tracks[Track];
  T.Enabled = 1;
  T.Note = static_cast<std::int8_t>(Note);
  T.Volume = static_cast<std::int8_t>(Volume);
  SetFlags(T.Play, Play);
  SetFlags(T.Stop, Stop);
}

// Fills a step-code array: Codes first, StepHold after them.
template <std::size_t N>
inline void SetCodes(std::int8_t (&Steps)[kMaxPatternSteps], const int (&Codes)[N]) {
  for (int Step = 0; Step < kMaxPatternSteps; ++Step)
    Steps[Step] = static_cast<std::int8_t>(Step < static_cast<int>(N) ? Codes[Step] : StepHold);
}

inline void SetPercussion(TAccompSectionType& Section, int Beats, bool TwoBars, int Level) {
  Section.Percuss.Beats = static_cast<std::int8_t>(Beats);
  Section.Percuss.TwoBars = TwoBars;
  Section.PercussVolume = static_cast<std::int8_t>(Level);
}

inline void SetChord(TAccompSectionType& Section, int Beats, int Program, int Level) {
  Section.Chord.Beats = static_cast<std::int8_t>(Beats);
  Section.Chord.Program = static_cast<std::uint8_t>(Program);
  Section.ChordVolume = static_cast<std::int8_t>(Level);
}

inline void SetArpeggio(TAccompSectionType& Section, int Beats, int Program, int Level) {
  Section.Arpeggio.Beats = static_cast<std::int8_t>(Beats);
  Section.Arpeggio.Program = static_cast<std::uint8_t>(Program);
  Section.ArpeggioVolume = static_cast<std::int8_t>(Level);
}

inline void SetBass(TAccompSectionType& Section, int Beats, int Program, int Level) {
  Section.Bass.Beats = static_cast<std::int8_t>(Beats);
  Section.Bass.Program = static_cast<std::uint8_t>(Program);
  Section.BassVolume = static_cast<std::int8_t>(Level);
}

}  // namespace engine_test
