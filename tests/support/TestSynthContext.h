#pragma once
// What the synthesizers of a test program share, as the program's entry
// makes it for the editor: made at first use and kept to the end of the
// test program, past every test's own synthesizers.

#include "synth/SynthContext.h"

inline TSynthContext& TestSynthContext() {
  static TSynthContext context;
  return context;
}
