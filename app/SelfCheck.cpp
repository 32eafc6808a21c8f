/*
 * Prints a self-check report and returns whether everything needed was found. RunSelfCheck writes
 * the program's name, version, path and platform, then checks three design fonts, the sound font,
 * the latency setting, the data folders and the window icon. A failing check clears ok, but the
 * later checks still run, so one report lists every problem.
 */
#include "app/SelfCheck.h"

#include <QCoreApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QSettings>
#include <QStringList>
#include <filesystem>

#include "app/CommandLine.h"
#include "app/LatencySetting.h"
#include "app/SoundFontSetting.h"
#include "app/UiFonts.h"
#include "styles/DataFolders.h"
#include "styles/ProgramFolder.h"
#include "synth/SynthDevice.h"

namespace {

QString PathText(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// A design font counts as found when it resolves to itself or one of its
// substitutes, not to whatever fallback the font system picks.
bool CheckFont(QTextStream& out, const char* family, int pixelHeight) {
  const QString name = QString::fromUtf8(family);
  const QString resolved = QFontInfo(DesignFont(family, pixelHeight)).family();
  // The accepted names are the family itself plus its registered substitutes, compared without
  // regard to case against the family QFontInfo resolved to. A resolution outside that list is
  // reported as MISSING, along with the font that would stand in.
  const QStringList wanted = QStringList{name} + QFont::substitutes(name);
  if (wanted.contains(resolved, Qt::CaseInsensitive)) {
    out << "font " << name << ": " << resolved << "\n";
    return true;
  }
  out << "font " << name << ": MISSING (none of " << QFont::substitutes(name).join(", ")
      << " is installed; " << resolved << " would stand in)\n";
  return false;
}

QString KindText(TDataFolderKind kind) {
  switch (kind) {
    case dfPortable:
      return QStringLiteral("beside the program");
    case dfUserData:
      return QStringLiteral("the user's data folder");
    case dfChosen:
      return QStringLiteral("chosen by --data-dir");
  }
  // Reached only for a value outside the listed enumerators; the report then shows nothing for it.
  return {};
}

QString RuleText(TDataFolderRule rule) {
  switch (rule) {
    case drDataDirOption:
      return QStringLiteral("--data-dir was given");
    case drDrumStylesBeside:
      return QStringLiteral("a DrumStyles.cfg lies beside the program");
    case drWritableProgramFolder:
      return QStringLiteral("the program's folder is writable");
    case drInstalled:
      return QStringLiteral("the program is installed");
    case drReadOnlyProgramFolder:
      return QStringLiteral("the program's folder cannot be written and holds no DrumStyles.cfg");
    case drUnknownProgramFolder:
      return QStringLiteral("the program's folder is unknown");
  }
  return {};
}

bool CheckDataFolders(QTextStream& out, const TDataFolders& folders) {
  // An empty drum-styles path fails the check and ends it before any file is looked at.
  if (folders.DrumStyles.empty()) {
    out << "data folder: MISSING (no home folder: set HOME or XDG_DATA_HOME, or use --data-dir)\n";
    return false;
  }
  // The error_code overloads do not throw: a path that cannot be examined reads as absent and gets
  // the "first save" note.
  std::error_code ec;
  const bool folderThere = std::filesystem::is_directory(folders.DrumStyles, ec);
  out << "data folder: " << PathText(folders.DrumStyles) << " (" << KindText(folders.Kind) << ": "
      << RuleText(folders.Rule) << (folderThere ? "" : "; made by the first save") << ")\n";
  const std::filesystem::path drumStyles = folders.DrumStyles / kDrumStylesFileName;
  out << kDrumStylesFileName << ": " << PathText(drumStyles)
      << (std::filesystem::exists(drumStyles, ec) ? "" : " (written by the first save)") << "\n";
  // An empty path means no accompaniment file was found in any search folder. This is not a
  // failure, because built-in presets stand in, so the check still returns true.
  const std::filesystem::path accompFolder = FindAccompStyles(folders);
  if (!accompFolder.empty()) {
    out << kAccompStylesFileName << ": " << PathText(accompFolder / kAccompStylesFileName) << "\n";
  } else {
    QStringList searched;
    for (const auto& folder : folders.AccompStylesSearch) searched << PathText(folder);
    out << kAccompStylesFileName << ": none in " << searched.join(", ")
        << "; the built-in presets are used\n";
  }
  return true;
}

}  // namespace

bool RunSelfCheck(QTextStream& out, const TDataFolders& folders, const QSettings& settings) {
  bool ok = true;
  out << kProgramName << " " << VELMORA_VERSION << "\n";
  out << "program: " << QCoreApplication::applicationFilePath() << "\n";
  out << "platform: " << QGuiApplication::platformName() << "\n";
  // Writing `CheckFont(...) && ok` puts the call first, so each check runs and prints its line
  // even when ok is already false.
  ok = CheckFont(out, "宋体", 12) && ok;
  ok = CheckFont(out, "Courier New", 16) && ok;
  ok = CheckFont(out, "Arial", 32) && ok;

  QString unusable;
  // A saved setting that is not a sound font is reported and ignored. chosen is then empty, and
  // the default paths are searched as if nothing had been saved.
  const std::string chosen = StartSoundFont(settings, unusable);
  if (!unusable.isEmpty()) out << "sound font setting: " << unusable << ", not used\n";
  const std::string soundFont = chosen.empty() ? FindSoundFont(DefaultSoundFontPaths()) : chosen;
  if (!soundFont.empty()) {
    std::error_code ec;
    // When canonical succeeds and differs from the found path, as for a link, both are printed
    // with -> between them.
    const std::filesystem::path real = std::filesystem::canonical(soundFont, ec);
    out << "sound font: " << QString::fromStdString(soundFont);
    if (!ec && real.string() != soundFont) out << " -> " << PathText(real);
    out << (chosen.empty() ? " (default)" : " (chosen)") << "\n";
  } else {
    QStringList paths;
    for (const auto& path : DefaultSoundFontPaths()) paths << QString::fromStdString(path);
    out << "sound font: MISSING (none of " << paths.join(", ") << ")\n";
    ok = false;
  }

  out << "latency: " << StartLatency(settings).count() << " ms\n";

  ok = CheckDataFolders(out, folders) && ok;

  // Checks the application-wide window icon; a null icon fails the check.
  if (!QGuiApplication::windowIcon().isNull()) {
    out << "window icon: found\n";
  } else {
    out << "window icon: MISSING\n";
    ok = false;
  }
  out << "self-check: " << (ok ? "passed" : "FAILED") << "\n";
  // Flushed so the whole report is written before the caller acts on the result.
  out.flush();
  return ok;
}
