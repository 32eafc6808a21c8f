#!/usr/bin/env bash
# Replays the corpora that fuzz/run.sh grew through coverage-instrumented
# builds of the targets and prints the line and branch coverage of the
# readers they exercise.
#   fuzz/coverage.sh [FUZZ-BUILD-FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
fuzzBuild=${1:-build-fuzz}
build="$fuzzBuild-coverage"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVELMORA_FUZZ=ON -DVELMORA_FUZZ_COVERAGE=ON -DVELMORA_BUILD_APP=OFF -DVELMORA_BUILD_BENCH=OFF \
  "${launcher[@]}" >/dev/null
targets=(style_files_fuzz bank_json_fuzz midi_import_fuzz midi_build_fuzz)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >"$build/build.log" 2>&1 || {
  cat "$build/build.log"
  exit 1
}

declare -A sources=(
  [style_files_fuzz]="styles/StyleBank.cpp styles/DrumStyleFile.cpp styles/RecordFile.cpp"
  [bank_json_fuzz]="cli/StyleJson.cpp cli/BankFile.cpp"
  [midi_import_fuzz]="midifile/MidiFileScan.cpp midifile/MidiFileImport.cpp"
  [midi_build_fuzz]="midifile/MidiFileScan.cpp midifile/MidiFileImport.cpp"
)
for target in "${targets[@]}"; do
  corpus=()
  for dir in "$fuzzBuild/corpus/$target" "$fuzzBuild/seeds/$target"; do
    [ -d "$dir" ] && corpus+=("$dir")
  done
  profile="$build/$target.profraw"
  rm -f "$profile"
  LLVM_PROFILE_FILE="$profile" "$build/bin/$target" -runs=0 -close_fd_mask=3 "${corpus[@]}" >/dev/null 2>&1
  llvm-profdata merge -sparse "$profile" -o "$build/$target.profdata"
  echo "== $target: $(find "${corpus[@]}" -type f | wc -l) inputs"
  files=()
  for source in ${sources[$target]}; do files+=("$PWD/$source"); done
  llvm-cov report "$build/bin/$target" -instr-profile="$build/$target.profdata" "${files[@]}" |
    sed -e "s|$PWD/||"
done
