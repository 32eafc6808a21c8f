/*
 * Tests how the program picks its data folders. ResolveDataFolders turns a TDataFolderFacts into a
 * folder kind, a drum-style folder, a search list for the style bank, whether a save may create
 * its folder, and the rule that decided; a table of cases checks this without touching the disk.
 * DataFolderFiles builds real folders under a temporary program folder to check the search order
 * of FindAccompStyles and that loading and saving follow the resolved folders. DataFolderFacts
 * checks GatherDataFolderFacts against real folders and the environment, saving and restoring the
 * three variables it reads around each test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "StyleTestSupport.h"
#include "styles/DataFolders.h"
#include "styles/DrumStyleFile.h"
#include "styles/ProgramFolder.h"
#include "styles/StyleBank.h"

namespace {

using Paths = std::vector<std::filesystem::path>;

// The rule, case by case. "/usr/local/share/velmora" and "/usr/share/velmora"
// are the system folders when XDG_DATA_DIRS is unset.
struct RuleCase {
  // Printed as the case's name by PrintTo when a case fails.
  const char* What;
  // The input; every field after it is the result expected from ResolveDataFolders.
  TDataFolderFacts Facts;
  TDataFolderKind Kind;
  std::filesystem::path DrumStyles;
  Paths AccompStylesSearch;
  bool CreateOnSave;
  TDataFolderRule Rule;
};

// Fields are positional, in TDataFolderFacts order; an empty xdgDataDirs makes the rule use
// kDefaultSystem, and drumStylesBeside defaults to no bank beside the program.
TDataFolderFacts Facts(const char* program, bool writable, bool installed, const char* dataDir,
                       const char* xdgDataHome, const char* home, const char* xdgDataDirs = "",
                       bool drumStylesBeside = false) {
  return TDataFolderFacts{program,     writable, installed,   dataDir,
                          xdgDataHome, home,     xdgDataDirs, drumStylesBeside};
}

const Paths kDefaultSystem = {"/usr/local/share/velmora", "/usr/share/velmora"};

// Appends the system folders after the given ones, so Search({"/usr/bin",
// "/home/u/.local/share/velmora"}) yields those two, then "/usr/local/share/velmora", then
// "/usr/share/velmora".
Paths Search(Paths first, const Paths& then = kDefaultSystem) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// Found by gtest through argument-dependent lookup, so a failing case is reported by its What text
// rather than as raw bytes.
void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.What; }

class DataFolderRule : public ::testing::TestWithParam<RuleCase> {};

// All five fields are compared, so any change to the rule's output must be reflected in the table.
TEST_P(DataFolderRule, PicksTheFolders) {
  const RuleCase& c = GetParam();
  const TDataFolders got = ResolveDataFolders(c.Facts);
  EXPECT_EQ(got.Kind, c.Kind);
  EXPECT_EQ(got.DrumStyles, c.DrumStyles);
  EXPECT_EQ(got.AccompStylesSearch, c.AccompStylesSearch);
  EXPECT_EQ(got.CreateOnSave, c.CreateOnSave);
  EXPECT_EQ(got.Rule, c.Rule);
}

// Portable and bank-beside cases search only the program folder and never create one; --data-dir
// also searches only its own folder but may create it. A relative XDG_DATA_HOME falls back to
// HOME/.local/share, "/a:rel::/b/" yields "/a/velmora" and "/b/velmora", and an empty home leaves
// DrumStyles empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataFolderRule,
    ::testing::Values(
        RuleCase{"writable program folder: a portable copy",
                 Facts("/opt/v", true, false, "", "/x", "/home/u"),
                 dfPortable,
                 "/opt/v",
                 {"/opt/v"},
                 false,
                 drWritableProgramFolder},
        RuleCase{"read-only program folder, XDG_DATA_HOME unset",
                 Facts("/usr/bin", false, true, "", "", "/home/u"), dfUserData,
                 "/home/u/.local/share/velmora",
                 Search({"/usr/bin", "/home/u/.local/share/velmora"}), true, drInstalled},
        RuleCase{"read-only program folder, XDG_DATA_HOME set",
                 Facts("/usr/bin", false, true, "", "/data", "/home/u"), dfUserData,
                 "/data/velmora", Search({"/usr/bin", "/data/velmora"}), true, drInstalled},
        RuleCase{"a relative XDG_DATA_HOME is ignored",
                 Facts("/usr/bin", false, true, "", "data", "/home/u"), dfUserData,
                 "/home/u/.local/share/velmora",
                 Search({"/usr/bin", "/home/u/.local/share/velmora"}), true, drInstalled},
        RuleCase{"installed where the user may write (root): still installed",
                 Facts("/usr/bin", true, true, "", "", "/root"), dfUserData,
                 "/root/.local/share/velmora", Search({"/usr/bin", "/root/.local/share/velmora"}),
                 true, drInstalled},
        RuleCase{"read-only but not installed (a copy on a read-only medium)",
                 Facts("/media/cd", false, false, "", "", "/home/u"), dfUserData,
                 "/home/u/.local/share/velmora",
                 Search({"/media/cd", "/home/u/.local/share/velmora"}), true,
                 drReadOnlyProgramFolder},
        RuleCase{"--data-dir beats a writable program folder",
                 Facts("/opt/v", true, false, "/styles", "/x", "/home/u"),
                 dfChosen,
                 "/styles",
                 {"/styles"},
                 true,
                 drDataDirOption},
        RuleCase{"--data-dir beats the user's data folder",
                 Facts("/usr/bin", false, true, "/styles", "/x", "/home/u", "/a"),
                 dfChosen,
                 "/styles",
                 {"/styles"},
                 true,
                 drDataDirOption},
        RuleCase{"XDG_DATA_DIRS names the system folders, relative and empty entries skipped",
                 Facts("/usr/bin", false, true, "", "", "/home/u", "/a:rel::/b/"), dfUserData,
                 "/home/u/.local/share/velmora",
                 Search({"/usr/bin", "/home/u/.local/share/velmora"}, {"/a/velmora", "/b/velmora"}),
                 true, drInstalled},
        RuleCase{"no home folder at all: nowhere to save",
                 Facts("/usr/bin", false, true, "", "", ""), dfUserData, "", Search({"/usr/bin"}),
                 true, drInstalled},
        RuleCase{"unknown program folder", Facts("", true, false, "", "", "/home/u"), dfUserData,
                 "/home/u/.local/share/velmora", Search({"/home/u/.local/share/velmora"}), true,
                 drUnknownProgramFolder},
        RuleCase{"a bank beside a read-only program folder is the one read and written",
                 Facts("/media/cd", false, false, "", "", "/home/u", "", true),
                 dfPortable,
                 "/media/cd",
                 {"/media/cd"},
                 false,
                 drDrumStylesBeside},
        RuleCase{"a bank beside an installed program too",
                 Facts("/usr/bin", false, true, "", "", "/home/u", "", true),
                 dfPortable,
                 "/usr/bin",
                 {"/usr/bin"},
                 false,
                 drDrumStylesBeside},
        RuleCase{"--data-dir still beats a bank beside the program",
                 Facts("/media/cd", false, false, "/styles", "", "/home/u", "", true),
                 dfChosen,
                 "/styles",
                 {"/styles"},
                 true,
                 drDataDirOption}),
    [](const ::testing::TestParamInfo<RuleCase>& info) {
      // Index-based names, because What holds spaces and punctuation that gtest does not accept in
      // test names.
      return "Case" + std::to_string(info.index);
    });

// Real folders for the places AccompStyles.cfg may be in.
class DataFolderFiles : public TempProgramFolder {
 protected:
  void SetUp() override {
    TempProgramFolder::SetUp();
    // The program sits in a folder named bin under prefix, so prefix/share/applications can lie
    // beside it as an installed layout needs.
    Program = Folder / "prefix/bin";
    Home = Folder / "home";
    System1 = Folder / "sys1";
    System2 = Folder / "sys2";
    for (const auto& f : {Program, Home, System1, System2}) std::filesystem::create_directories(f);
  }

  // Read-only and installed, XDG_DATA_HOME empty and XDG_DATA_DIRS "sys1:sys2", so the search runs
  // program, Home/.local/share/velmora, sys1/velmora, sys2/velmora; a non-empty dataDir turns it
  // into the chosen-folder rule.
  TDataFolderFacts InstalledFacts(const std::filesystem::path& dataDir = {}) const {
    return TDataFolderFacts{Program,
                            false,
                            true,
                            dataDir,
                            "",
                            Home.string(),
                            System1.string() + ":" + System2.string()};
  }

  // Makes any missing parent folders first; the file's content is one byte.
  static void Touch(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "x";
  }

  std::filesystem::path UserData() const { return Home / ".local/share/velmora"; }

  std::filesystem::path Program, Home, System1, System2;
};

// The search order is the order of AccompStylesSearch; with no folder holding the file the result
// is an empty path.
TEST_F(DataFolderFiles, AccompStylesIsTakenFromTheFirstPlaceThatHasIt) {
  struct Case {
    std::vector<std::filesystem::path> Holding;  // folders given the file
    std::filesystem::path Expected;
  };
  const std::filesystem::path program = Program, user = UserData();
  const std::filesystem::path sys1 = System1 / "velmora", sys2 = System2 / "velmora";
  const std::vector<Case> cases = {
      {{}, {}},
      {{program}, program},
      {{user}, user},
      {{sys1}, sys1},
      {{sys2}, sys2},
      {{sys2, sys1}, sys1},
      {{user, sys1}, user},
      {{program, user, sys1, sys2}, program},
  };
  for (const Case& c : cases) {
    // Clears all four places first so each case starts from nothing; removing a missing file is
    // not an error.
    for (const auto& f : {program, user, sys1, sys2}) {
      std::filesystem::remove(f / kAccompStylesFileName);
    }
    for (const auto& f : c.Holding) Touch(f / kAccompStylesFileName);
    // For {sys2, sys1} the answer is sys1, because sys1 comes first in XDG_DATA_DIRS.
    EXPECT_EQ(FindAccompStyles(ResolveDataFolders(InstalledFacts())), c.Expected)
        << "expected " << c.Expected;
  }
}

TEST_F(DataFolderFiles, WithDataDirOnlyThatFolderIsSearched) {
  // Files in the program and user folders must be ignored once a data folder is chosen.
  Touch(Program / kAccompStylesFileName);
  Touch(UserData() / kAccompStylesFileName);
  const std::filesystem::path chosen = Folder / "chosen";
  // The chosen folder does not exist yet, so nothing is found.
  EXPECT_EQ(FindAccompStyles(ResolveDataFolders(InstalledFacts(chosen))), std::filesystem::path());
  Touch(chosen / kAccompStylesFileName);
  EXPECT_EQ(FindAccompStyles(ResolveDataFolders(InstalledFacts(chosen))), chosen);
}

// The file functions given the resolved folders: the style bank from where
// the search found it, the drum styles read from and saved to the user's data
// folder, which the first save makes.
TEST_F(DataFolderFiles, TheFileFunctionsFollowTheResolvedFolders) {
  // All zero except two names, which the checks below read back as the first style's name and the
  // first drum style's name.
  std::vector<unsigned char> styles(129 + 65 + 2368, 0);
  styles[129 + 65] = 4;
  std::memcpy(&styles[129 + 65 + 1], "Sys2", 4);
  styles[129 + 65 + 131] = 4;  // Main.Percuss.Name
  std::memcpy(&styles[129 + 65 + 132], "Drum", 4);
  {
    // Only sys2 gets the bank, so the search has to pass over the program and user folders to find
    // it.
    std::filesystem::create_directories(System2 / "velmora");
    std::ofstream(System2 / "velmora" / kAccompStylesFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(styles.data()),
               static_cast<std::streamsize>(styles.size()));
  }
  // A drum-style file beside the program that LoadDrumStyles must not read, since the resolved
  // drum folder is the user's.
  WriteBytes(kDrumStylesFileName, std::vector<unsigned char>(200, 0xEE));  // beside ProgramFolder
  const TDataFolders folders = ResolveDataFolders(InstalledFacts());

  TPresetBankType presets;
  FillPresetBank(presets);
  auto library = std::make_unique<TAccompStyleFileType>();
  // The library is built from whichever folder the search found.
  BuildStyleLibrary(presets, *library, FindAccompStyles(folders));
  EXPECT_EQ(library->Groups[0].Styles[0].Name.Str(), "Sys2");

  auto bank = std::make_unique<TDrumStyleBankType>();
  LoadDrumStyles(*bank, *library, folders.DrumStyles);
  EXPECT_EQ(bank->FileHeader.Str(), kDrumStyleFileSignature);  // not the program folder's file
  EXPECT_EQ(bank->DrumStyles[0].Name.Str(), "Drum");

  // The user folder must not exist yet, so the save below is what creates it.
  ASSERT_FALSE(std::filesystem::exists(UserData()));
  bank->DrumStyles[5].Name.Assign("Five");
  // Saving one slot writes the whole bank, hence the file size checked below equals
  // sizeof(TDrumStyleBankType).
  const TSaveResult saved =
      SaveDrumStyle(*bank, bank->DrumStyles[5], 5, folders.DrumStyles, folders.CreateOnSave);
  ASSERT_TRUE(saved) << saved.Reason;
  EXPECT_EQ(saved.File, UserData() / kDrumStylesFileName);
  EXPECT_EQ(std::filesystem::file_size(UserData() / kDrumStylesFileName),
            sizeof(TDrumStyleBankType));

  // Reading through the same resolved folder shows the name saved into slot 5.
  auto reread = std::make_unique<TDrumStyleBankType>();
  LoadDrumStyles(*reread, *library, folders.DrumStyles);
  EXPECT_EQ(reread->DrumStyles[5].Name.Str(), "Five");
}

TEST_F(DataFolderFiles, ASaveThatCannotMakeTheFolderSaysWhy) {
  // A plain file at Home/.local/share blocks creating the folders beneath it.
  Touch(Home / ".local/share");  // a file where the folder's parent should be
  const TDataFolders folders = ResolveDataFolders(InstalledFacts());
  auto bank = std::make_unique<TDrumStyleBankType>();
  const TSaveResult saved = SaveAllDrumStyles(*bank, folders.DrumStyles, folders.CreateOnSave);
  EXPECT_FALSE(saved);
  // The result names the intended file even when the save fails.
  EXPECT_EQ(saved.File, UserData() / kDrumStylesFileName);
  // The reason must contain the fixed phrase the save gives for a folder it cannot create.
  EXPECT_NE(saved.Reason.find("无法创建文件夹"), std::string::npos) << saved.Reason;
}

// A portable copy has CreateOnSave false, so saving into a missing program folder fails and leaves
// it missing.
TEST_F(DataFolderFiles, APortableCopyNeverMakesItsFolder) {
  const std::filesystem::path gone = Folder / "gone";
  const TDataFolders folders =
      ResolveDataFolders(TDataFolderFacts{gone, true, false, {}, "", "/home/u", ""});
  auto bank = std::make_unique<TDrumStyleBankType>();
  EXPECT_FALSE(SaveAllDrumStyles(*bank, folders.DrumStyles, folders.CreateOnSave));
  EXPECT_FALSE(std::filesystem::exists(gone));
}

// GatherDataFolderFacts looks at the real folder and the environment.
class DataFolderFacts : public DataFolderFiles {
 protected:
  // Records each variable's value, or that it was unset, before a test changes it.
  void SetUp() override {
    DataFolderFiles::SetUp();
    for (const char* name : {"XDG_DATA_HOME", "HOME", "XDG_DATA_DIRS"}) {
      const char* value = std::getenv(name);
      Saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  // Restores what SetUp saw, unsetting the ones that were absent, before the base class removes
  // the folders.
  void TearDown() override {
    for (const auto& [name, value] : Saved) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
    DataFolderFiles::TearDown();
  }
  // The names are string literals, so the pointers stay valid for the whole test.
  std::vector<std::pair<const char*, std::optional<std::string>>> Saved;
};

// Installed only when share/applications/<app id>.desktop lies beside the program's parent; a
// writable installed program still gets the user data folder.
TEST_F(DataFolderFacts, AFolderWithTheDesktopEntryBesideBinIsInstalled) {
  EXPECT_FALSE(GatherDataFolderFacts(Program, {}).Installed);
  Touch(Program.parent_path() / "share/applications" / (std::string(VELMORA_APP_ID) + ".desktop"));
  const TDataFolderFacts facts = GatherDataFolderFacts(Program, {});
  EXPECT_TRUE(facts.Installed);
  EXPECT_TRUE(facts.ProgramFolderWritable);
  EXPECT_EQ(ResolveDataFolders(facts).Kind, dfUserData);
  // The same layout under another folder name is a portable copy.
  const std::filesystem::path copy = Folder / "prefix/programs";
  std::filesystem::create_directories(copy);
  // The folder name bin matters: the same files under prefix/programs do not count as installed.
  EXPECT_FALSE(GatherDataFolderFacts(copy, {}).Installed);
}

TEST_F(DataFolderFacts, ABankBesideTheProgramIsSeen) {
  EXPECT_FALSE(GatherDataFolderFacts(Program, {}).DrumStylesBesideProgram);
  // A folder bearing the bank's name is not taken as a bank; only a regular file is.
  std::filesystem::create_directory(Program /
                                    kDrumStylesFileName);  // a folder of that name is no bank
  EXPECT_FALSE(GatherDataFolderFacts(Program, {}).DrumStylesBesideProgram);
  std::filesystem::remove(Program / kDrumStylesFileName);
  Touch(Program / kDrumStylesFileName);
  EXPECT_TRUE(GatherDataFolderFacts(Program, {}).DrumStylesBesideProgram);
}

// Both a missing folder and an empty path are reported as not writable.
TEST_F(DataFolderFacts, AMissingProgramFolderIsNotWritable) {
  EXPECT_TRUE(GatherDataFolderFacts(Program, {}).ProgramFolderWritable);
  EXPECT_FALSE(GatherDataFolderFacts(Folder / "missing", {}).ProgramFolderWritable);
  EXPECT_FALSE(GatherDataFolderFacts({}, {}).ProgramFolderWritable);
}

// The variables are taken verbatim, without the rule's checks, which ResolveDataFolders applies
// later.
TEST_F(DataFolderFacts, TheEnvironmentIsRead) {
  ::setenv("XDG_DATA_HOME", "/xdg/home", 1);
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_DATA_DIRS", "/d1:/d2", 1);
  TDataFolderFacts facts = GatherDataFolderFacts(Program, {});
  EXPECT_EQ(facts.XdgDataHome, "/xdg/home");
  EXPECT_EQ(facts.Home, "/home/someone");
  EXPECT_EQ(facts.XdgDataDirs, "/d1:/d2");

  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_DATA_DIRS");
  ::unsetenv("HOME");
  facts = GatherDataFolderFacts(Program, {});
  EXPECT_EQ(facts.XdgDataHome, "");
  EXPECT_EQ(facts.XdgDataDirs, "");
  // With HOME unset, the home folder comes from the password entry instead.
  EXPECT_FALSE(facts.Home.empty()) << "the password entry names a home folder";
}

TEST_F(DataFolderFacts, ARelativeDataDirIsTakenFromTheCurrentDirectory) {
  const std::filesystem::path previous = std::filesystem::current_path();
  // The working directory is restored right after the call, so later tests run from where they
  // started.
  std::filesystem::current_path(Folder);
  const TDataFolderFacts facts = GatherDataFolderFacts(Program, "styles/../mine");
  std::filesystem::current_path(previous);
  // The relative path is taken from the current directory and normalized: "styles/../mine" becomes
  // Folder/"mine".
  EXPECT_EQ(facts.DataDirOption, Folder / "mine");
}

}  // namespace
