/*
 * Works out where DrumStyles.cfg is read and saved and where AccompStyles.cfg is searched for.
 * GatherDataFolderFacts is the only part here that reads the system: the program folder's write
 * access, the installed layout, a bank beside the executable, the --data-dir path and the XDG and
 * home variables. ResolveDataFolders then applies the rule to those facts alone, so the rule can
 * be exercised with made-up facts. FindAccompStyles and PrepareSaveFolder act on the resolved
 * folders, the first when reading and the second just before a save.
 */
#include "styles/DataFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "styles/ProgramFolder.h"

namespace {

constexpr const char* kDataFolderName = "velmora";
// XDG's default when XDG_DATA_DIRS is unset or empty.
constexpr const char* kDefaultXdgDataDirs = "/usr/local/share/:/usr/share/";

// XDG ignores relative paths: they would depend on the current directory.
bool Usable(std::string_view path) { return !path.empty() && path.front() == '/'; }

// XDG_DATA_HOME wins over HOME/.local/share; the result is empty when neither is absolute, and
// callers then refuse saves with a reason.
std::filesystem::path UserDataFolder(const TDataFolderFacts& facts) {
  if (Usable(facts.XdgDataHome)) return std::filesystem::path(facts.XdgDataHome) / kDataFolderName;
  if (Usable(facts.Home))
    return std::filesystem::path(facts.Home) / ".local/share" / kDataFolderName;
  return {};
}

// Fields are split on ':' and empty or relative fields are skipped; e.g. "/a::b:/c" has size 8 and
// yields the fields "/a", "", "b" and "/c", which gives /a/velmora and /c/velmora, and start ends
// at 9, past the size.
std::vector<std::filesystem::path> SystemDataFolders(const std::string& xdgDataDirs) {
  const std::string_view dirs =
      xdgDataDirs.empty() ? std::string_view(kDefaultXdgDataDirs) : std::string_view(xdgDataDirs);
  std::vector<std::filesystem::path> folders;
  std::size_t start = 0;
  // The test is <= rather than <, so the last field is still read after a trailing ':' or when no
  // ':' follows it.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string_view::npos) end = dirs.size();
    const std::string_view dir = dirs.substr(start, end - start);
    if (Usable(dir)) folders.push_back(std::filesystem::path(dir) / kDataFolderName);
    start = end + 1;
  }
  return folders;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Any non-empty HOME is returned as given; whether it is absolute is checked later by Usable.
std::string HomeFolder() {
  std::string home = Environment("HOME");
  if (!home.empty()) return home;
  // A service or a bare `env -i` run has no HOME; the password entry still
  // names one.
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// E.g. /usr/bin counts as installed only when /usr/share/applications/<app id>.desktop exists; an
// error from exists counts as not installed.
bool IsInstalled(const std::filesystem::path& programFolder) {
  if (programFolder.filename() != "bin") return false;
  std::error_code ec;
  return std::filesystem::exists(programFolder.parent_path() / "share/applications" /
                                     (std::string(VELMORA_APP_ID) + ".desktop"),
                                 ec);
}

}  // namespace

// Order of the cases: --data-dir first, then a portable copy, then the user's data folder.
TDataFolders ResolveDataFolders(const TDataFolderFacts& facts) {
  TDataFolders folders;
  if (!facts.DataDirOption.empty()) {
    folders.Kind = dfChosen;
    folders.Rule = drDataDirOption;
    folders.DrumStyles = facts.DataDirOption;
    folders.AccompStylesSearch = {facts.DataDirOption};
    folders.CreateOnSave = true;
    return folders;
  }
  // A bank beside the program makes it portable even when it is installed or its folder is
  // read-only.
  const bool besideProgram = !facts.ProgramFolder.empty() && facts.DrumStylesBesideProgram;
  if (besideProgram ||
      (!facts.ProgramFolder.empty() && facts.ProgramFolderWritable && !facts.Installed)) {
    // A bank beside the program is saved in place when the file is writable
    // and refused with the reason when not; never quietly somewhere else.
    folders.Kind = dfPortable;
    folders.Rule = besideProgram ? drDrumStylesBeside : drWritableProgramFolder;
    folders.DrumStyles = facts.ProgramFolder;
    folders.AccompStylesSearch = {facts.ProgramFolder};
    return folders;
  }
  folders.Kind = dfUserData;
  // The nested conditional checks the unknown folder first, so Installed, which is false for an
  // empty folder anyway, never hides that case.
  folders.Rule = facts.ProgramFolder.empty() ? drUnknownProgramFolder
                 : facts.Installed           ? drInstalled
                                             : drReadOnlyProgramFolder;
  folders.DrumStyles = UserDataFolder(facts);
  folders.CreateOnSave = true;
  // The search order is program folder, then user data folder, then system folders;
  // FindAccompStyles takes the first one that holds the file.
  if (!facts.ProgramFolder.empty()) folders.AccompStylesSearch.push_back(facts.ProgramFolder);
  if (!folders.DrumStyles.empty()) folders.AccompStylesSearch.push_back(folders.DrumStyles);
  for (auto& folder : SystemDataFolders(facts.XdgDataDirs)) {
    folders.AccompStylesSearch.push_back(std::move(folder));
  }
  return folders;
}

TDataFolderFacts GatherDataFolderFacts(const std::filesystem::path& programFolder,
                                       const std::filesystem::path& dataDirOption) {
  TDataFolderFacts facts;
  facts.ProgramFolder = programFolder;
  // access() asks the kernel, so a read-only mount counts as well as the
  // folder's permissions.
  facts.ProgramFolderWritable =
      !programFolder.empty() && ::access(programFolder.c_str(), W_OK | X_OK) == 0;
  facts.Installed = !programFolder.empty() && IsInstalled(programFolder);
  std::error_code ec;
  facts.DrumStylesBesideProgram =
      !programFolder.empty() &&
      std::filesystem::is_regular_file(programFolder / kDrumStylesFileName, ec);
  if (!dataDirOption.empty()) {
    // The path is made absolute now, so a later change of the current directory cannot move it; if
    // that fails, the path is kept as given.
    facts.DataDirOption = std::filesystem::absolute(dataDirOption, ec).lexically_normal();
    if (ec) facts.DataDirOption = dataDirOption;
  }
  facts.XdgDataHome = Environment("XDG_DATA_HOME");
  facts.Home = HomeFolder();
  facts.XdgDataDirs = Environment("XDG_DATA_DIRS");
  return facts;
}

std::filesystem::path FindAccompStyles(const TDataFolders& folders) {
  for (const auto& folder : folders.AccompStylesSearch) {
    std::error_code ec;
    if (std::filesystem::exists(folder / kAccompStylesFileName, ec)) return folder;
  }
  return {};
}

std::string PrepareSaveFolder(const std::filesystem::path& folder, bool create) {
  // An empty folder is passed through with no reason here; SaveAllDrumStyles reports that case
  // itself before calling.
  if (!create || folder.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "无法创建文件夹：" + ec.message();
  return {};
}
