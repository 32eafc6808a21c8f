#pragma once
// Where DrumStyles.cfg and AccompStyles.cfg live. A portable copy keeps both
// beside its executable; an installed program cannot write there, so the
// user's drum styles go to the user's data folder and the style bank is looked
// for in a few places; --data-dir puts both in one chosen folder.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// How the folders were chosen.
enum TDataFolderKind {
  dfPortable,  // beside the executable
  dfUserData,  // the user's data folder ($XDG_DATA_HOME/velmora)
  dfChosen,    // --data-dir
};

// Which case of the rule chose them, for --self-check.
enum TDataFolderRule {
  drDataDirOption,          // --data-dir was given
  drDrumStylesBeside,       // a DrumStyles.cfg lies beside the program
  drWritableProgramFolder,  // a portable copy in a folder it may write
  drInstalled,              // an installed program, whoever runs it
  drReadOnlyProgramFolder,  // a copy in a folder it cannot write, with no bank beside it
  drUnknownProgramFolder,   // the executable's folder could not be found
};

// What the rule looks at, gathered from the system by GatherDataFolderFacts.
// Empty strings stand for unset variables, as the XDG base directories treat
// them.
struct TDataFolderFacts {
  std::filesystem::path ProgramFolder;  // empty when unknown
  bool ProgramFolderWritable = false;
  // The executable sits in <prefix>/bin of a prefix holding its desktop
  // entry: an installed program, even where the user (root) could write.
  bool Installed = false;
  std::filesystem::path DataDirOption;  // --data-dir; empty when not given
  std::string XdgDataHome;
  std::string Home;
  std::string XdgDataDirs;
  // A DrumStyles.cfg lies beside the executable: that bank is the user's,
  // wherever the program sits and whether or not the folder takes new files.
  bool DrumStylesBesideProgram = false;
};

struct TDataFolders {
  TDataFolderKind Kind = dfPortable;
  TDataFolderRule Rule = drWritableProgramFolder;
  // Folder of DrumStyles.cfg, read and written; empty when none can be named
  // (no home folder), and then saves fail with a reason.
  std::filesystem::path DrumStyles;
  // Folders searched for AccompStyles.cfg, first match wins.
  std::vector<std::filesystem::path> AccompStylesSearch;
  // The drum styles folder is made on the first save. A portable copy's
  // folder is the executable's own and is never made.
  bool CreateOnSave = false;
};

// The rule itself, without touching the system.
TDataFolders ResolveDataFolders(const TDataFolderFacts& facts);

// Facts about programFolder (writable? installed?) and the environment;
// dataDirOption is made absolute against the current directory.
TDataFolderFacts GatherDataFolderFacts(const std::filesystem::path& programFolder,
                                       const std::filesystem::path& dataDirOption);

// The first folder of the search holding AccompStyles.cfg; empty when none.
std::filesystem::path FindAccompStyles(const TDataFolders& folders);

// Makes folder ready for a save: with create (the drum styles folder of
// folders whose CreateOnSave is set), makes it with its parents. Returns ""
// when done or nothing was needed, else the reason.
std::string PrepareSaveFolder(const std::filesystem::path& folder, bool create);
