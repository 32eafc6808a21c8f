#pragma once
// The commands of velmora-styles. Each prints its result on standard output
// and its errors on standard error, and returns the exit status: 0 done (or
// equal, for diff), 1 different (diff only), 2 an error.

#include <string>

struct TPlayOptions {
  double Tempo = 120;
  int Repeat = 1;
  // As typed on the command line, for messages; "" for the defaults.
  std::string TempoText, RepeatText;
};

int ListCommand(const std::string& file);
int ShowCommand(const std::string& file, int number);
int DiffCommand(const std::string& a, const std::string& b);
// out "" writes to standard output.
int DumpCommand(const std::string& file, const std::string& out);
int BuildCommand(const std::string& json, const std::string& out);
int ExportMidiCommand(const std::string& file, int number, const std::string& out,
                      const TPlayOptions& options);
// Reads a Standard MIDI File into slot number of a DrumStyles.cfg; prints the
// drum style and what was dropped.
int ImportMidiCommand(const std::string& midi, const std::string& file, int number);
// soundFont "" = the synthesizer's default search.
int RenderCommand(const std::string& file, int number, const std::string& out,
                  const TPlayOptions& options, const std::string& soundFont = {});

// The exit status once standard output has been flushed: status, or 2 (with
// the reason on standard error) when what the command printed could not all
// be written.
int FinishStandardOutput(int status);

// Seconds of audio after the stop, for the last notes and the reverb.
inline constexpr int kRenderTailMs = 2000;
