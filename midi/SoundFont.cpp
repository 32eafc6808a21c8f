#include "midi/SoundFont.h"

#include <fluidsynth.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>

namespace {

// SF2 and SF3 files are RIFF files of form "sfbk". Checked by hand: FluidSynth's
// own test hands other files to a loader that leaks on each of them.
bool IsSoundFontFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;  // follows links
  std::ifstream file(path, std::ios::binary);
  char header[12] = {};
  if (!file.read(header, sizeof header)) return false;
  return std::string_view(header, 4) == "RIFF" && std::string_view(header + 8, 4) == "sfbk";
}

}  // namespace

const std::vector<std::string>& DefaultSoundFontPaths() {
  static const std::vector<std::string> paths{
      "/usr/share/sounds/sf2/default-GM.sf2",
      "/usr/share/sounds/sf3/default-GM.sf3",
      "/usr/share/sounds/sf2/TimGM6mb.sf2",
  };
  return paths;
}

std::string FindSoundFont(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (IsSoundFontFile(path)) return path;
  }
  return {};
}

// A loaded font and the synthesizers that hold it. Samples do not depend on
// the synthesizer that loaded them once they are all in memory (no dynamic
// sample loading, see SynthEngine), so any user may be the last.
struct SoundFontUse::Shared {
  std::string Path;
  fluid_sfont_t* Font = nullptr;
  int Users = 0;  // under Registry().Mutex
};

namespace {

struct FontRegistry {
  std::mutex Mutex;
  std::map<std::string, std::weak_ptr<SoundFontUse::Shared>, std::less<>> Fonts;
  int FileLoads = 0;
};

FontRegistry& Registry() {
  static FontRegistry registry;
  return registry;
}

}  // namespace

std::unique_ptr<SoundFontUse> SoundFontUse::Attach(fluid_synth_t* synth, const std::string& path) {
  FontRegistry& registry = Registry();
  std::lock_guard lock(registry.Mutex);
  std::shared_ptr<Shared> font = registry.Fonts[path].lock();
  if (font != nullptr) {
    // FluidSynth takes the font as its own here; SoundFontUse gives it back.
    if (fluid_synth_add_sfont(synth, font->Font) == FLUID_FAILED) return nullptr;
  } else {
    const int id = fluid_synth_sfload(synth, path.c_str(), 1);
    if (id == FLUID_FAILED) {
      registry.Fonts.erase(path);
      return nullptr;
    }
    ++registry.FileLoads;
    font = std::make_shared<Shared>();
    font->Path = path;
    font->Font = fluid_synth_get_sfont_by_id(synth, id);
    registry.Fonts[path] = font;
  }
  ++font->Users;
  return std::unique_ptr<SoundFontUse>(new SoundFontUse(synth, std::move(font)));
}

SoundFontUse::SoundFontUse(fluid_synth_t* synth, std::shared_ptr<Shared> font)
    : synth_(synth), font_(std::move(font)) {}

SoundFontUse::~SoundFontUse() {
  FontRegistry& registry = Registry();
  std::lock_guard lock(registry.Mutex);
  if (--font_->Users == 0) {
    // Left on the stack: deleting this synthesizer deletes the font. A new
    // user from now on loads the file again.
    registry.Fonts.erase(font_->Path);
    return;
  }
  // Voices still sounding keep their samples, which live on with the others.
  fluid_synth_remove_sfont(synth_, font_->Font);
}

const std::string& SoundFontUse::Path() const { return font_->Path; }

int SoundFontUse::FileLoads() {
  std::lock_guard lock(Registry().Mutex);
  return Registry().FileLoads;
}
