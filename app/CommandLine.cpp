/*
 * Turns the program's argument list into one TCommandLine without needing an application object.
 * Help and version give text for standard output with caExit. Parse failures, stray positional
 * arguments and an empty --data-dir give a usage message for standard error with kUsageExitStatus.
 * Otherwise the result is caRun or caSelfCheck, with the data folder when one is given.
 * ArgumentsOf builds the list from main's argv.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>

namespace {

// The message names the program twice, as in "velmora-drum-editor: Unexpected argument 'x'."
// followed by the hint to run with --help.
TCommandLine UsageError(const QString& message) {
  TCommandLine result;
  result.Action = caExit;
  result.ExitStatus = kUsageExitStatus;
  result.Error = QStringLiteral("%1: %2\nTry '%1 --help' for the options.\n")
                     .arg(QLatin1String(kProgramName), message);
  return result;
}

}  // namespace

TCommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Edits and test-plays the 72 drum styles of an auto-accompaniment style library.\n"
      "DrumStyles.cfg and AccompStyles.cfg are kept beside the program when its folder\n"
      "is writable, else DrumStyles.cfg in $XDG_DATA_HOME/velmora (~/.local/share/velmora)\n"
      "and AccompStyles.cfg is read from the program's folder, that folder or\n"
      "$XDG_DATA_DIRS/velmora, whichever has it first."));
  // Our own help option: Qt's would offer --help-all for options we do not take.
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show these options and exit."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Show the version and exit."));
  const QCommandLineOption dataDir(
      QStringLiteral("data-dir"),
      QStringLiteral("Keep DrumStyles.cfg and read AccompStyles.cfg in <dir> (made on the first "
                     "save)."),
      QStringLiteral("dir"));
  const QCommandLineOption selfCheck(
      QStringLiteral("self-check"),
      QStringLiteral("Print the fonts, sound font and data folders found, and exit (status 1 when "
                     "one is missing). Needs no display."));
  parser.addOptions({help, version, dataDir, selfCheck});
  // "-platform" is one unknown option, not eight unknown letters.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

  // Unknown options fail here, before help is looked at, so --help together with a bad option
  // still gives a usage error.
  if (!parser.parse(arguments)) return UsageError(parser.errorText());
  // Help wins over version and over every check made after it.
  if (parser.isSet(help)) {
    TCommandLine result;
    result.Action = caExit;
    // Without an application object Qt does not know the program's name.
    result.Output = parser.helpText().replace(QStringLiteral("<executable_name>"),
                                              QLatin1String(kProgramName));
    return result;
  }
  if (parser.isSet(version)) {
    TCommandLine result;
    result.Action = caExit;
    result.Output = QStringLiteral("%1 %2\n").arg(QLatin1String(kProgramName),
                                                  QLatin1String(VELMORA_VERSION));
    return result;
  }
  // Only the first stray argument is named.
  if (!parser.positionalArguments().isEmpty()) {
    return UsageError(
        QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));
  }
  TCommandLine result;
  if (parser.isSet(dataDir)) {
    result.DataDir = parser.value(dataDir);
    // Given but empty, as --data-dir= gives, the folder is refused rather than treated as absent.
    if (result.DataDir.isEmpty()) return UsageError(QStringLiteral("--data-dir needs a folder."));
  }
  // With --self-check, a --data-dir given alongside is still kept in the result.
  result.Action = parser.isSet(selfCheck) ? caSelfCheck : caRun;
  return result;
}

QStringList ArgumentsOf(int argc, char* argv[]) {
  QStringList arguments;
  // Each argument is converted from the local 8-bit encoding.
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}
