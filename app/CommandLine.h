#pragma once
// The editor's command line: --help, --version, --data-dir DIR and
// --self-check. Parsed before the application object exists, so that help,
// version and usage errors work without a display. Qt's own options are not
// taken from the command line; its environment variables (QT_QPA_PLATFORM,
// QT_SCALE_FACTOR, ...) still apply.

#include <QString>
#include <QStringList>

inline constexpr char kProgramName[] = "velmora-drum-editor";
// Exit status of a command line the program does not understand.
inline constexpr int kUsageExitStatus = 2;

enum TCommandLineAction {
  caRun,        // start the editor
  caSelfCheck,  // print what the program finds and exit
  caExit,       // print Output / Error and exit with ExitStatus
};

struct TCommandLine {
  TCommandLineAction Action = caRun;
  QString DataDir;  // --data-dir; empty when not given
  QString Output;   // for standard output (help, version)
  QString Error;    // for standard error (usage errors)
  int ExitStatus = 0;
};

// arguments[0] is the program as started.
TCommandLine ParseCommandLine(const QStringList& arguments);

QStringList ArgumentsOf(int argc, char* argv[]);
