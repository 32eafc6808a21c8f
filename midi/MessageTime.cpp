/*
 * Keeps a due time per thread; each scope restores the outer one when it ends, so scopes nest.
 */
#include "midi/MessageTime.h"

namespace {
thread_local std::optional<MidiTime> current_due;
}

MidiTime MessageDueTime() { return current_due ? *current_due : MidiClock::now(); }

TMessageTimeScope::TMessageTimeScope(MidiTime due) : outer_(current_due) { current_due = due; }

TMessageTimeScope::~TMessageTimeScope() { current_due = outer_; }
