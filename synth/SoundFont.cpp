#include "synth/SoundFont.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "audio/FluidLog.h"
#include "audio/FluidSynthLibrary.h"
#include "styles/ShownText.h"

// SF2 and SF3 files are RIFF files of form "sfbk". Checked by hand: FluidSynth's
// own test hands other files to a loader that leaks on each of them.
std::string SoundFontProblem(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return "no such file";  // follows links
  if (!std::filesystem::is_regular_file(path, error)) return "not a file";
  std::ifstream file(path, std::ios::binary);
  if (!file) return "cannot be read";
  char header[12] = {};
  if (!file.read(header, sizeof header)) return "too short for a sound font";
  if (std::string_view(header, 4) != "RIFF" || std::string_view(header + 8, 4) != "sfbk")
    return "not an SF2/SF3 sound font (no RIFF sfbk header)";
  return {};
}

std::string SoundFontName(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

namespace {

bool IsSoundFontFile(const std::string& path) { return SoundFontProblem(path).empty(); }

}  // namespace

const std::vector<std::string>& SystemSoundFontFolders() {
  static const std::vector<std::string> kFolders{"/usr/share/sounds/sf2", "/usr/share/sounds/sf3"};
  return kFolders;
}

std::vector<std::string> SoundFontCandidates(const std::vector<std::string>& folders) {
  static const char* const kDefaults[] = {"default-GM.sf2", "default-GM.sf3"};
  static const char* const kKnown[] = {"TimGM6mb", "FluidR3_GM", "MuseScore_General",
                                       "MuseScore General"};
  std::vector<std::string> names;
  for (const char* name : kDefaults) names.emplace_back(name);
  for (const char* stem : kKnown) {
    names.push_back(std::string(stem) + ".sf2");
    names.push_back(std::string(stem) + ".sf3");
  }
  std::vector<std::string> found;
  // The defaults of every folder come first: they are what the system means.
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& folder : folders) {
      const std::size_t first = pass == 0 ? 0 : std::size(kDefaults);
      const std::size_t last = pass == 0 ? std::size(kDefaults) : names.size();
      for (std::size_t i = first; i < last; ++i) {
        const std::filesystem::path path = std::filesystem::path(folder) / names[i];
        std::error_code error;
        const std::filesystem::path real = std::filesystem::canonical(path, error);
        if (error || !IsSoundFontFile(real.string())) continue;
        if (std::find(found.begin(), found.end(), real.string()) == found.end())
          found.push_back(real.string());
      }
    }
  }
  return found;
}

std::vector<std::string> SoundFontCandidates() {
  return SoundFontCandidates(SystemSoundFontFolders());
}

const std::vector<std::string>& DefaultSoundFontPaths() {
  static const std::vector<std::string> kPaths{
      "/usr/share/sounds/sf2/default-GM.sf2",
      "/usr/share/sounds/sf3/default-GM.sf3",
      "/usr/share/sounds/sf2/TimGM6mb.sf2",
  };
  return kPaths;
}

std::string FindSoundFont(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (IsSoundFontFile(path)) return path;
  }
  return {};
}

// A loaded font and the synthesizers that hold it. Samples do not depend on
// the synthesizer that loaded them once they are all in memory (no dynamic
// sample loading, see TSynthEngine), so any user may be the last.
struct TSoundFontRegistry::Shared {
  std::string Path;
  fluid_sfont_t* Font = nullptr;
  int Users = 0;  // under the registry's mutex
};

TSoundFontRegistry::TSoundFontRegistry() = default;
TSoundFontRegistry::~TSoundFontRegistry() = default;

std::unique_ptr<SoundFontUse> TSoundFontRegistry::Attach(const TFluidSynthApi& fluid,
                                                         fluid_synth_t* synth,
                                                         const std::string& path,
                                                         std::string* reason) {
  std::lock_guard lock(FMutex);
  std::shared_ptr<Shared> font = FFonts[path].lock();
  if (font != nullptr) {
    // FluidSynth takes the font as its own here; SoundFontUse gives it back.
    if (fluid.SynthAddSfont(synth, font->Font) == FLUID_FAILED) {
      if (reason != nullptr) *reason = "FluidSynth could not share it";
      return nullptr;
    }
  } else {
    // A damaged file makes every loader FluidSynth tries complain, some
    // through GLib; the first complaint is the reason, the rest is noise.
    TFluidLogCapture said;
    const int id = fluid.SynthSfLoad(synth, path.c_str(), 1);
    if (id == FLUID_FAILED) {
      FFonts.erase(path);
      if (reason != nullptr) *reason = ShownText(said.Reason(), kShownTextMax);
      return nullptr;
    }
    ++FFileLoads;
    font = std::make_shared<Shared>();
    font->Path = path;
    font->Font = fluid.SynthGetSfontById(synth, id);
    FFonts[path] = font;
  }
  ++font->Users;
  return std::unique_ptr<SoundFontUse>(new SoundFontUse(*this, fluid, synth, std::move(font)));
}

void TSoundFontRegistry::Release(const TFluidSynthApi& fluid, fluid_synth_t* synth, Shared& font) {
  std::lock_guard lock(FMutex);
  if (--font.Users == 0) {
    // Left on the stack: deleting this synthesizer deletes the font. A new
    // user from now on loads the file again.
    FFonts.erase(font.Path);
    return;
  }
  // Voices still sounding keep their samples, which live on with the others.
  fluid.SynthRemoveSfont(synth, font.Font);
}

int TSoundFontRegistry::FileLoads() const {
  std::lock_guard lock(FMutex);
  return FFileLoads;
}

SoundFontUse::SoundFontUse(TSoundFontRegistry& registry, const TFluidSynthApi& fluid,
                           fluid_synth_t* synth, std::shared_ptr<TSoundFontRegistry::Shared> font)
    : FRegistry(registry), FFluid(fluid), FSynth(synth), FFont(std::move(font)) {}

SoundFontUse::~SoundFontUse() { FRegistry.Release(FFluid, FSynth, *FFont); }

const std::string& SoundFontUse::Path() const { return FFont->Path; }
