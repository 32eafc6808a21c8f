#pragma once
// Shared pieces of the TMidiOut tests: access to the lower-level operations
// and the expected message sequences. The tests create their output with
// TMidiOutOptions {device it opens, close delay in ms}.

#include <cstdint>
#include <vector>

#include "midi/MidiOut.h"
#include "tests/support/RecordingDevice.h"

using Bytes = std::vector<std::uint8_t>;

// Reaches the lower-level operations the way the class itself does: with the
// mutex held.
class TMidiOutProbe : public TMidiOut {
 public:
  using TMidiOut::TMidiOut;
  void Pan(int channel, int pan) {
    auto held = Hold();
    SetPan(channel, pan);
  }
  void ControlChange(int channel, int controller, int value) {
    auto held = Hold();
    SendControlChange(channel, controller, value);
  }
  void Rpn(int channel, int parameter, int value) {
    auto held = Hold();
    SendRPN(channel, parameter, value);
  }
  void SysEx(const Bytes& message) {
    auto held = Hold();
    SendSysEx(message);
  }
};

inline std::uint32_t Word(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  return status | (std::uint32_t{data1} << 8) | (std::uint32_t{data2} << 16);
}

inline const Bytes kGMSystemOn = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

inline Bytes MasterVolumeMessage(std::uint8_t volume) {
  return {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, volume, 0xF7};
}

inline std::vector<Bytes> InitControllerMessages(int channel) {
  const auto b = static_cast<std::uint8_t>(0xB0 + channel);
  return {{b, 0x79, 0x00}, {b, 0x07, 0x7F}, {b, 0x0B, 0x7F}, {b, 0x5D, 0x00},
          {b, 0x5B, 0x28}, {b, 0x01, 0x00}, {b, 0x0A, 0x40}};
}

inline std::vector<Bytes> InitControllersMessages() {
  std::vector<Bytes> all;
  for (int n = 0; n < 16; ++n)
    for (Bytes& m : InitControllerMessages(n)) all.push_back(std::move(m));
  return all;
}

inline std::vector<Bytes> FineTuneMessages(std::uint8_t msb, std::uint8_t lsb) {
  std::vector<Bytes> all;
  for (int n = 0; n < 16; ++n) {
    if (n == 9) continue;
    const auto b = static_cast<std::uint8_t>(0xB0 + n);
    for (Bytes m : {Bytes{b, 0x65, 0x00}, Bytes{b, 0x64, 0x01}, Bytes{b, 0x06, msb},
                    Bytes{b, 0x26, lsb}, Bytes{b, 0x65, 0x7F}, Bytes{b, 0x64, 0x7F}})
      all.push_back(std::move(m));
  }
  return all;
}

// What a device receives from the moment it opens.
inline std::vector<Bytes> SelectionMessages(std::uint8_t volume, std::uint8_t tune_msb,
                                            std::uint8_t tune_lsb) {
  std::vector<Bytes> all = InitControllersMessages();
  all.push_back(kGMSystemOn);
  for (Bytes& m : InitControllersMessages()) all.push_back(std::move(m));
  all.push_back(MasterVolumeMessage(volume));
  for (Bytes& m : FineTuneMessages(tune_msb, tune_lsb)) all.push_back(std::move(m));
  return all;
}

inline bool AllSlotsEmpty(const TNoteTableType& table) {
  for (const auto& channel : table)
    for (int slot : channel)
      if (slot != -1) return false;
  return true;
}
