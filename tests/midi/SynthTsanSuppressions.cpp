// FluidSynth loads a sound font's samples on OpenMP threads. libgomp is not
// built for ThreadSanitizer, so the reuse of its own memory between those
// threads reads as a race. Only reports from inside that library are
// suppressed; everything of ours stays checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libgomp.so.1\n"
         "race:libgomp.so.1\n";
}
