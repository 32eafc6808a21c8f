/*
 * Checks ParseCommandLine against argument lists, each passed through Parse, which first puts a
 * program path at the front so the list has the shape of a real argv. No options means run the
 * editor. --data-dir and --self-check set the folder and the action. Help and version ask to print
 * and exit with 0. Anything unknown, missing or stray asks to exit with the usage status, and the
 * error text has a fixed two-line form.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TCommandLine Parse(QStringList arguments) {
  arguments.prepend(QStringLiteral("/usr/bin/velmora-drum-editor"));
  return ParseCommandLine(arguments);
}

// Converting to std::string lets EXPECT_EQ compare the text against a const char* and print both
// sides readably when a case fails.
std::string Text(const QString& s) { return s.toStdString(); }

TEST(CommandLine, NoOptionsStartsTheEditor) {
  const TCommandLine c = Parse({});
  EXPECT_EQ(c.Action, caRun);
  EXPECT_TRUE(c.DataDir.isEmpty());
  EXPECT_TRUE(c.Output.isEmpty());
  EXPECT_TRUE(c.Error.isEmpty());
}

TEST(CommandLine, DataDirAndSelfCheck) {
  struct Case {
    QStringList Arguments;
    TCommandLineAction Action;
    const char* DataDir;
  };
  // Covers both spellings of the option, a non-ASCII folder name, --self-check with a folder, and
  // a repeated --data-dir, where the last one wins.
  for (const Case& c : {
           Case{{"--data-dir", "/tmp/a"}, caRun, "/tmp/a"},
           Case{{"--data-dir=rel/b"}, caRun, "rel/b"},
           Case{{"--self-check"}, caSelfCheck, ""},
           Case{{"--self-check", "--data-dir", "鼓点"}, caSelfCheck, "鼓点"},
           Case{{"--data-dir", "/a", "--data-dir", "/b"}, caRun, "/b"},
       }) {
    const TCommandLine got = Parse(c.Arguments);
    EXPECT_EQ(got.Action, c.Action) << Text(c.Arguments.join(' '));
    EXPECT_EQ(Text(got.DataDir), c.DataDir) << Text(c.Arguments.join(' '));
    EXPECT_TRUE(got.Error.isEmpty()) << Text(got.Error);
  }
}

TEST(CommandLine, HelpAndVersionPrintAndExitWithZero) {
  // --help still wins when it comes after another option.
  const TCommandLine help = Parse({"--data-dir", "/x", "--help"});
  EXPECT_EQ(help.Action, caExit);
  EXPECT_EQ(help.ExitStatus, 0);
  EXPECT_TRUE(help.Output.startsWith("Usage: velmora-drum-editor [options]")) << Text(help.Output);
  for (const char* option : {"--help", "--version", "--data-dir <dir>", "--self-check"}) {
    EXPECT_TRUE(help.Output.contains(QLatin1String(option))) << option;
  }
  EXPECT_FALSE(help.Output.contains("--help-all"));
  EXPECT_EQ(Parse({"-h"}).Output, help.Output);

  const TCommandLine version = Parse({"--version"});
  EXPECT_EQ(version.Action, caExit);
  EXPECT_EQ(version.ExitStatus, 0);
  // The version output is the program name, one space, VELMORA_VERSION and a newline.
  EXPECT_EQ(Text(version.Output), std::string("velmora-drum-editor ") + VELMORA_VERSION + "\n");
  EXPECT_EQ(Parse({"-v"}).Output, version.Output);
}

TEST(CommandLine, WhatItDoesNotUnderstandExitsWithTwo) {
  struct Case {
    QStringList Arguments;
    const char* Says;
  };
  for (const Case& c : {
           // A single-dash word such as -platform counts as an unknown option, and the message
           // names it without its dash; an empty value after '=' has its own message.
           Case{{"--bogus"}, "Unknown option 'bogus'."},
           Case{{"-platform", "offscreen"}, "Unknown option 'platform'."},
           Case{{"--data-dir"}, "Missing value after '--data-dir'."},
           Case{{"--data-dir="}, "--data-dir needs a folder."},
           Case{{"styles.cfg"}, "Unexpected argument 'styles.cfg'."},
       }) {
    const TCommandLine got = Parse(c.Arguments);
    const std::string args = Text(c.Arguments.join(' '));
    EXPECT_EQ(got.Action, caExit) << args;
    EXPECT_EQ(got.ExitStatus, kUsageExitStatus) << args;
    // A usage error writes only to Error, never to Output.
    EXPECT_TRUE(got.Output.isEmpty()) << args;
    EXPECT_EQ(Text(got.Error), std::string("velmora-drum-editor: ") + c.Says +
                                   "\nTry 'velmora-drum-editor --help' for the options.\n")
        << args;
  }
}

}  // namespace
