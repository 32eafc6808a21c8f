#pragma once
// libsmf, as the MIDI file reader and writer hold it.

// smf.h includes glib inside extern "C"; glib must come first for C++.
#include <glib.h>
#include <smf.h>

#include <memory>

struct TSmfDeleter {
  void operator()(smf_t* smf) const { smf_delete(smf); }
};
using TSmfPointer = std::unique_ptr<smf_t, TSmfDeleter>;
