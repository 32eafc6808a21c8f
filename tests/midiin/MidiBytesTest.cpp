/*
 * Checks TMidiByteReader, which turns a raw MIDI byte stream into note-ons. Each case gives the
 * bytes and the note-ons expected as {channel, note, velocity}. The cases are fed whole, then one
 * byte per Read, and the reader is also checked after Reset and on random bytes. The reader keeps
 * its state between Read calls and calls back once for each note-on.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "midiin/MidiBytes.h"

namespace {

// A fresh reader for each call, so no running status carries over from one case to the next.
std::vector<TMidiNoteOn> ReadAll(const std::vector<std::uint8_t>& bytes) {
  TMidiByteReader reader;
  std::vector<TMidiNoteOn> noteOns;
  reader.Read(bytes.data(), bytes.size(), [&](const TMidiNoteOn& n) { noteOns.push_back(n); });
  return noteOns;
}

struct TBytesCase {
  const char* What;
  std::vector<std::uint8_t> Bytes;
  std::vector<TMidiNoteOn> Expected;
};

// The channel is the low four bits of the status: 0x99 gives 9, 0x90 gives 0.
const std::vector<TBytesCase> kCases = {
    {"note-on", {0x90, 60, 100}, {{0, 60, 100}}},
    {"note-on on the drum channel", {0x99, 36, 127}, {{9, 36, 127}}},
    {"velocity 0 is a note-off", {0x99, 36, 0}, {}},
    {"note-off", {0x89, 36, 64}, {}},
    {"running status", {0x99, 36, 100, 38, 80, 42, 0, 46, 1}, {{9, 36, 100}, {9, 38, 80}, {9, 46, 1}}},
    {"running status after a note-off", {0x89, 36, 0, 0x99, 38, 90, 40, 91}, {{9, 38, 90}, {9, 40, 91}}},
    {"realtime inside a message", {0x99, 0xF8, 36, 0xFE, 100, 0xFA}, {{9, 36, 100}}},
    {"realtime keeps the running status", {0x99, 36, 100, 0xF8, 0xFC, 38, 80}, {{9, 36, 100}, {9, 38, 80}}},
    {"system-exclusive skipped", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x99, 36, 100}, {{9, 36, 100}}},
    {"realtime inside system-exclusive", {0xF0, 0x43, 0xF8, 0x10, 0xF7, 0x99, 36, 100}, {{9, 36, 100}}},
    {"system-exclusive ended by a status", {0xF0, 0x01, 0x02, 0x99, 36, 100}, {{9, 36, 100}}},
    {"system-exclusive cancels the running status", {0x99, 36, 100, 0xF0, 0x01, 0xF7, 38, 80}, {{9, 36, 100}}},
    {"data inside system-exclusive is no note", {0x90, 0xF0, 36, 100, 0xF7}, {}},
    {"song position takes two bytes and the running status", {0x99, 36, 100, 0xF2, 38, 80, 40, 90}, {{9, 36, 100}}},
    {"song select takes one byte", {0xF3, 5, 0x99, 36, 100}, {{9, 36, 100}}},
    {"quarter frame takes one byte", {0x99, 36, 100, 0xF1, 0x20, 38, 80}, {{9, 36, 100}}},
    {"tune request takes none", {0xF6, 36, 100, 0x99, 38, 80}, {{9, 38, 80}}},
    {"program change takes one byte", {0xC9, 5, 6, 0x99, 36, 100}, {{9, 36, 100}}},
    {"controller is no note", {0xB9, 7, 100, 8, 90}, {}},
    {"data before any status", {36, 100, 0x99, 38, 80}, {{9, 38, 80}}},
    {"a message cut by the next status", {0x99, 36, 0x99, 38, 80}, {{9, 38, 80}}},
    {"a message cut by the end", {0x99, 36}, {}},
};

TEST(MidiByteReader, ReadsNoteOnsAsACableCarriesThem) {
  for (const TBytesCase& c : kCases) EXPECT_EQ(ReadAll(c.Bytes), c.Expected) << c.What;
}

// Fed one byte per Read, every case gives the same note-ons as when fed whole, so a message that
// has begun survives across calls.
TEST(MidiByteReader, MessagesSplitAcrossReadsReadAsWhole) {
  for (const TBytesCase& c : kCases) {
    TMidiByteReader reader;
    std::vector<TMidiNoteOn> noteOns;
    for (std::uint8_t byte : c.Bytes)
      reader.Read(&byte, 1, [&](const TMidiNoteOn& n) { noteOns.push_back(n); });
    EXPECT_EQ(noteOns, c.Expected) << c.What;
  }
}

// Reset drops both the half-read message and the running status. With the status kept, 100 and 38
// would complete a note.
TEST(MidiByteReader, ResetDropsAMessageBegun) {
  TMidiByteReader reader;
  std::vector<TMidiNoteOn> noteOns;
  const auto collect = [&](const TMidiNoteOn& n) { noteOns.push_back(n); };
  const std::uint8_t begun[] = {0x99, 36};
  reader.Read(begun, sizeof begun, collect);
  reader.Reset();
  const std::uint8_t rest[] = {100, 38, 80};
  reader.Read(rest, sizeof rest, collect);
  EXPECT_TRUE(noteOns.empty());
}

TEST(MidiByteReader, AnyBytesGiveOnlyValidNoteOns) {
  // A fixed seed makes the run repeat; for this seed, 200,000 random bytes give at least one
  // note-on.
  std::mt19937 random(34);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> bytes(200000);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(random));
  const std::vector<TMidiNoteOn> noteOns = ReadAll(bytes);
  EXPECT_FALSE(noteOns.empty());
  for (const TMidiNoteOn& n : noteOns) {
    ASSERT_GE(n.Channel, 0);
    ASSERT_LE(n.Channel, 15);
    ASSERT_GE(n.Note, 0);
    ASSERT_LE(n.Note, 127);
    // The lowest velocity is 1 because a note-on at velocity 0 is never reported.
    ASSERT_GE(n.Velocity, 1);
    ASSERT_LE(n.Velocity, 127);
  }
}

}  // namespace
