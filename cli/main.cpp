// velmora-styles: the style banks on the command line.

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "cli/Commands.h"

namespace {

// Both options write into the one TPlayOptions that export-midi and render share; only one
// subcommand runs per call, so their values never mix. The each callback keeps the raw argument
// beside the parsed number.
void AddPlayOptions(CLI::App* command, TPlayOptions& options) {
  // The texts are kept too: an error quotes the value as it was typed.
  command->add_option("--tempo", options.Tempo, "beats per minute, 30..240 (default 120)")
      ->each([&options](const std::string& text) { options.TempoText = text; });
  command->add_option("--repeat", options.Repeat, "passes of the pattern (default 1)")
      ->each([&options](const std::string& text) { options.RepeatText = text; });
}

}  // namespace

// Builds the command line, parses it and hands the fields to the chosen command, returning that
// command's exit code, 2 for a fault in the arguments, or CLI11's code for --help.
static int Run(int argc, char** argv) {
  CLI::App app{"The Velmora style banks (DrumStyles.cfg, AccompStyles.cfg) on the command line."};
  app.name("velmora-styles");
  // Exactly one subcommand: none or two is a parse error, which is why the dispatch below can test
  // them one by one.
  app.require_subcommand(1);

  // Every subcommand binds its arguments to these same variables, and what each holds depends on
  // the command: import-midi puts the MIDI file in other and the bank in file, diff puts its
  // second bank in other.
  std::string file, other, out;
  int number = 0;
  TPlayOptions play;

  CLI::App* list = app.add_subcommand("list", "every slot: number, time signature, bars, tracks in use, name");
  list->add_option("FILE", file, "DrumStyles.cfg or AccompStyles.cfg")->required();

  CLI::App* show = app.add_subcommand("show", "one drum style as the editor shows it");
  show->add_option("FILE", file, "DrumStyles.cfg or AccompStyles.cfg")->required();
  show->add_option("N", number, "drum style number, 1..72")->required();

  CLI::App* diff = app.add_subcommand("diff", "slots that differ and their differing fields; exit 1 when any");
  diff->add_option("A", file, "first bank file")->required();
  diff->add_option("B", other, "second bank file")->required();

  CLI::App* dump = app.add_subcommand("dump", "the bank as readable JSON");
  dump->add_option("FILE", file, "DrumStyles.cfg or AccompStyles.cfg")->required();
  dump->add_option("OUT.json", out, "output file (default: standard output)");

  CLI::App* build = app.add_subcommand("build", "a bank file from its JSON form, every field checked");
  build->add_option("IN.json", file, "the JSON form")->required();
  build->add_option("OUT.cfg", out, "the bank file to write")->required();

  CLI::App* exportMidi = app.add_subcommand("export-midi", "the editor's test playback as a Standard MIDI File");
  exportMidi->add_option("FILE", file, "DrumStyles.cfg or AccompStyles.cfg")->required();
  exportMidi->add_option("N", number, "drum style number, 1..72")->required();
  exportMidi->add_option("OUT.mid", out, "the MIDI file to write")->required();
  AddPlayOptions(exportMidi, play);

  CLI::App* importMidi = app.add_subcommand(
      "import-midi", "a Standard MIDI File's drum pattern into one slot of a DrumStyles.cfg");
  importMidi->add_option("IN.mid", other, "the MIDI file to read")->required();
  importMidi->add_option("FILE", file, "the DrumStyles.cfg to write")->required();
  importMidi->add_option("N", number, "drum style number, 1..72")->required();

  CLI::App* render = app.add_subcommand("render", "the editor's test playback rendered to a WAV file");
  render->add_option("FILE", file, "DrumStyles.cfg or AccompStyles.cfg")->required();
  render->add_option("N", number, "drum style number, 1..72")->required();
  render->add_option("OUT.wav", out, "the WAV file to write (64 kHz stereo 16-bit)")->required();
  AddPlayOptions(render, play);
  std::string soundFont;
  render->add_option("--soundfont", soundFont, "the SF2/SF3 sound font to play (default: the system's GM font)");

  // CLI11 reports --help by throwing CLI::Success, which app.exit prints and turns into exit code
  // 0; any other fault in the arguments is printed after the program's name and gives 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help
  } catch (const CLI::ParseError& e) {
    std::cerr << "velmora-styles: " << e.what() << "\n"
              << "Run with --help for more information.\n";
    return 2;
  }

  // A subcommand object tests true only when it was given on the command line, and the required
  // count leaves exactly one to match.
  if (*list) return ListCommand(file);
  if (*show) return ShowCommand(file, number);
  if (*diff) return DiffCommand(file, other);
  if (*dump) return DumpCommand(file, out);
  if (*build) return BuildCommand(file, out);
  if (*exportMidi) return ExportMidiCommand(file, number, out, play);
  // The argument order differs from the other commands: the MIDI file first, then the bank and the
  // slot it is written into.
  if (*importMidi) return ImportMidiCommand(other, file, number);
  if (*render) return RenderCommand(file, number, out, play, soundFont);
  return 2;
}

// Run's exit code goes through FinishStandardOutput, whose result is what main returns.
int main(int argc, char** argv) {
  // Whatever a command printed must have reached standard output.
  return FinishStandardOutput(Run(argc, argv));
}
