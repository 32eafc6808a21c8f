#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a while from its seeds.
#   fuzz/run.sh [SECONDS-PER-TARGET] [BUILD-FOLDER]
# The corpora grow in BUILD-FOLDER/corpus/<target> from run to run; a finding
# stops the run with libFuzzer's report and leaves the input in BUILD-FOLDER.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-fuzz}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.ccache}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON -DVELMORA_BUILD_APP=OFF -DVELMORA_BUILD_BENCH=OFF \
  ${VELMORA_WERROR:+-DVELMORA_WERROR=ON} "${launcher[@]}" >/dev/null
targets=(style_files_fuzz bank_json_fuzz midi_import_fuzz midi_build_fuzz)
if ! cmake --build "$build" -j "$(nproc)" --target fuzz_seeds midi_seeds "${targets[@]}" >"$build/build.log" 2>&1; then
  cat "$build/build.log"
  exit 1
fi

seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds/style_files_fuzz"
"$build/bin/fuzz_seeds" "$seeds/bank_json_fuzz"
"$build/bin/midi_seeds" "$seeds/midi_import_fuzz"
# The builder reads any bytes as its choices: the MIDI files serve as well.
cp -r "$seeds/midi_import_fuzz" "$seeds/midi_build_fuzz"

for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  log="$build/$target.log"
  echo "== $target, ${seconds} s"
  # -close_fd_mask=3: the readers under test print nothing worth keeping.
  status=0
  (cd "$build" && "bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -print_final_stats=1 -close_fd_mask=3 "corpus/$target" "seeds/$target") >"$log" 2>&1 || status=$?
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb|INFO: seed corpus)' "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "$target: FAILED (exit $status; the whole log is $log)"
    exit 1
  fi
done
