#include "midifile/MidiFileWriter.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "midifile/Smf.h"
#include "styles/RecordFile.h"

namespace {

// Bytes of a channel message by its status: program change and channel
// pressure carry one data byte, the others two.
std::vector<unsigned char> MessageBytes(std::uint32_t word) {
  const unsigned char status = word & 0xFF;
  const unsigned char data1 = (word >> 8) & 0x7F;
  const unsigned char data2 = (word >> 16) & 0x7F;
  if ((status & 0xE0) == 0xC0) return {status, data1};
  return {status, data1, data2};
}

bool AddBytes(smf_track_t* track, std::vector<unsigned char> bytes, int pulses) {
  smf_event_t* event = smf_event_new_from_pointer(bytes.data(), static_cast<int>(bytes.size()));
  if (event == nullptr) return false;
  smf_track_add_event_pulses(track, event, pulses);
  return true;
}

}  // namespace

std::string WritePlaybackMidiFile(const TTimedPlaybackType& playback, int beatsPerBar,
                                  const std::string& trackName, const std::filesystem::path& file) {
  if (playback.StepInterval <= 0) return "没有步长";
  TSmfPointer smf(smf_new());
  if (!smf || smf_set_format(smf.get(), 0) != 0 || smf_set_ppqn(smf.get(), kMidiFileDivision) != 0)
    return "无法建立MIDI文件";
  smf_track_t* track = smf_track_new();
  if (track == nullptr) return "无法建立MIDI音轨";
  smf_add_track(smf.get(), track);

  // Name, tempo and time signature come first, at time 0.
  std::string name = trackName.substr(0, 127);
  std::vector<unsigned char> meta{0xFF, 0x03, static_cast<unsigned char>(name.size())};
  meta.insert(meta.end(), name.begin(), name.end());
  bool ok = AddBytes(track, meta, 0);
  // A quarter note is four steps.
  const std::uint32_t quarter = static_cast<std::uint32_t>(playback.StepInterval) * 4000;
  ok = ok &&
       AddBytes(track,
                {0xFF, 0x51, 0x03, static_cast<unsigned char>(quarter >> 16),
                 static_cast<unsigned char>(quarter >> 8), static_cast<unsigned char>(quarter)},
                0);
  ok = ok &&
       AddBytes(track, {0xFF, 0x58, 0x04, static_cast<unsigned char>(beatsPerBar), 2, 24, 8}, 0);
  for (const TTimedMessage& message : playback.Messages) {
    const std::int64_t pulses = message.TimeMs * kMidiTicksPerStep / playback.StepInterval;
    ok = ok && AddBytes(track, MessageBytes(message.Word), static_cast<int>(pulses));
  }
  const std::int64_t end = playback.EndTime * kMidiTicksPerStep / playback.StepInterval;
  if (!ok || smf_track_add_eot_pulses(track, static_cast<int>(end)) != 0) return "无法加入MIDI事件";

  // libsmf writes only to a named file: it goes to a private temporary one,
  // and its bytes reach the target through the same path as every save.
  std::filesystem::path temp = file;
  temp += ".smf" + std::to_string(::getpid());
  if (smf_save(smf.get(), temp.c_str()) != 0) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return "无法写入临时文件 " + temp.string();
  }
  std::string bytes;
  const std::string unread = ReadWholeFile(temp, bytes);
  std::error_code ignored;
  std::filesystem::remove(temp, ignored);
  if (!unread.empty() || bytes.empty()) return "无法读回临时文件 " + temp.string();
  return WriteWholeFile(file, bytes.data(), bytes.size());
}
