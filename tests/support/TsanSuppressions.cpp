// FluidSynth loads a sound font's samples on OpenMP threads. libgomp is not
// built for ThreadSanitizer, so the reuse of its own memory between those
// threads reads as a race. libpulse keeps lock-free free lists of its buffers
// that every client in the process shares: with two clients on threads of
// their own (the synthesizer's output and a test's recorder of the server's
// monitor), a buffer one frees and the other takes reads as a race too. Only
// reports from inside those libraries are suppressed; everything of ours
// stays checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libgomp.so.1\n"
         "race:libgomp.so.1\n"
         "called_from_lib:libpulsecommon\n"
         "race:libpulsecommon\n";
}
