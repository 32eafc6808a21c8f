#pragma once
// The General MIDI sound font: where it is looked for, and one loaded copy of
// it for every synthesizer of a context that plays it (the live device and
// the offline render alike), so its samples are read and held once.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _fluid_synth_t fluid_synth_t;
struct TFluidSynthApi;

// Where the GM sound font is looked for, in order.
const std::vector<std::string>& DefaultSoundFontPaths();
// The first of paths that names a readable sound font, or "" when none does.
std::string FindSoundFont(const std::vector<std::string>& paths);
// Why path is no sound font FluidSynth can be given (unreadable, or not a
// RIFF file of form "sfbk"); "" when it is one.
std::string SoundFontProblem(const std::string& path);
// The name a sound font is shown by: its file name without the extension.
std::string SoundFontName(const std::string& path);

// The folders the system's sound fonts are installed in.
const std::vector<std::string>& SystemSoundFontFolders();
// The GM sound fonts installed in folders, as real paths, each once: every
// folder's default-GM.sf2/.sf3 first, then the known fonts by name, .sf2
// before .sf3. Only readable sound font files are listed.
std::vector<std::string> SoundFontCandidates(const std::vector<std::string>& folders);
std::vector<std::string> SoundFontCandidates();

class SoundFontUse;

// The sound fonts loaded for a context, each read once however many
// synthesizers play it. Made by the program's entry (a tool's, a test's)
// before the first synthesizer and let go after the last: every use ends
// here.
class TSoundFontRegistry {
 public:
  TSoundFontRegistry();
  ~TSoundFontRegistry();
  TSoundFontRegistry(const TSoundFontRegistry&) = delete;
  TSoundFontRegistry& operator=(const TSoundFontRegistry&) = delete;

  // Puts the font of `path` on synth's stack: the copy another synthesizer
  // holds, else one loaded from the file now. nullptr when it does not load,
  // and in `reason` (when given) what FluidSynth said about the file, escaped
  // and cut to a line (ShownText); nothing of that reaches the terminal. The use must end before
  // synth is deleted.
  std::unique_ptr<SoundFontUse> Attach(const TFluidSynthApi& fluid, fluid_synth_t* synth,
                                       const std::string& path, std::string* reason = nullptr);
  // How many times a sound font has been read from its file.
  int FileLoads() const;

  struct Shared;  // the loaded font and its users

 private:
  friend class SoundFontUse;
  void Release(const TFluidSynthApi& fluid, fluid_synth_t* synth, Shared& font);

  mutable std::mutex FMutex;
  std::map<std::string, std::weak_ptr<Shared>, std::less<>> FFonts;
  int FFileLoads = 0;
};

// A synthesizer's use of a shared sound font. FluidSynth deletes every font
// on a synthesizer's stack with the synthesizer, so a font stays on the stack
// of its last user only: the others take it off when they go. Sharing
// synthesizers count their voices on each sample without a common lock; the
// count only guards the font's deletion, so one thrown off by two of them
// playing at the same moment can at worst keep the font from being freed.
class SoundFontUse {
 public:
  ~SoundFontUse();
  SoundFontUse(const SoundFontUse&) = delete;
  SoundFontUse& operator=(const SoundFontUse&) = delete;

  const std::string& Path() const;

 private:
  friend class TSoundFontRegistry;
  SoundFontUse(TSoundFontRegistry& registry, const TFluidSynthApi& fluid, fluid_synth_t* synth,
               std::shared_ptr<TSoundFontRegistry::Shared> font);

  TSoundFontRegistry& FRegistry;
  const TFluidSynthApi& FFluid;
  fluid_synth_t* const FSynth;
  std::shared_ptr<TSoundFontRegistry::Shared> FFont;
};
