#!/usr/bin/env bash
# The editor's start against a bare Qt window of the same size and content
# (bench/bare_window.cpp): on an X server of its own with a private
# PulseAudio null sink and the editor's default sound font, each program is
# timed from its exec to its main window mapped (viewable), N times in turn,
# after one start of each that is not counted; then each is closed by its
# close box. Prints every run and the medians.
#
#   bench/start-time.sh [--runs N] [--bin DIR] [--tools DIR] [--against DIR]
#     --runs N       timed starts of each (default 5)
#     --bin DIR      the editor (default build/bin)
#     --tools DIR    bare_window and close_window when --bin has none (an older build)
#     --against DIR  another build's editor, timed in turn with the two others
#                    (a before and after in one run)
# For each editor, LD_DEBUG=statistics's loading time of one start (exec to
# main is mostly that) follows the medians.
# Needs `xvfb`, `pulseaudio`.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin runs=5 tools="" against=""
while (($#)); do
  case $1 in
    --bin) bin=$2 ;; --runs) runs=$2 ;; --tools) tools=$2 ;; --against) against=$2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
source bench/private-display.sh
editor=$(bench_program velmora-drum-editor)
bare=$(bench_tool bare_window)
close_window=$(bench_tool close_window)
other=""
if [[ -n $against ]]; then
  [[ -x $against/velmora-drum-editor ]] || { echo "no editor in $against" >&2; exit 1; }
  other=$(realpath "$against/velmora-drum-editor")
fi

begin_bench_session start-time
source bench/private-audio-server.sh
start_private_audio_server pulse "$dir" "$dir/home" >/dev/null 2>&1
start_private_display "$dir"

# One start: exec to the window viewable, in ms; then the close box, and the
# process waited for (killed if it does not go within 30 s).
start_once() {  # start_once TITLE PROGRAM [ARGS...]
  local title=$1 t0 t1 pid
  shift
  t0=${EPOCHREALTIME/./}
  HOME=$dir/home "$@" >>"$dir/program.log" 2>&1 &
  pid=$!
  "$close_window" --wait "$title" 30 >/dev/null 2>&1 || { echo "no window: $*"; cat "$dir/program.log"; exit 1; }
  t1=${EPOCHREALTIME/./}
  "$close_window" "$title" 30 >/dev/null 2>&1 || true
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  elapsed=$(((t1 - t0) / 1000))
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

start_once Velmora "$editor" --data-dir "$dir/data"
start_once "bare window" "$bare"
[[ -z $other ]] || start_once Velmora "$other" --data-dir "$dir/data"
echo "exec -> main window mapped (ms), $(dirname "$editor"), after one uncounted start of each:"
[[ -z $other ]] || echo "  against: $(dirname "$other")"
editor_ms=() bare_ms=() other_ms=()
for i in $(seq "$runs"); do
  start_once Velmora "$editor" --data-dir "$dir/data"
  editor_ms+=("$elapsed")
  start_once "bare window" "$bare"
  bare_ms+=("$elapsed")
  line="  run $i: editor $((editor_ms[-1])) ms, bare window $((bare_ms[-1])) ms"
  if [[ -n $other ]]; then
    start_once Velmora "$other" --data-dir "$dir/data"
    other_ms+=("$elapsed")
    line+=", against $((other_ms[-1])) ms"
  fi
  echo "$line"
done
line="median: editor $(median "${editor_ms[@]}") ms, bare window $(median "${bare_ms[@]}") ms"
[[ -z $other ]] || line+=", against $(median "${other_ms[@]}") ms"
echo "$line"

# The dynamic loader's own account of one start: its time to load and
# relocate, and the objects it loaded before main.
loading() {  # loading TITLE PROGRAM [ARGS...]
  local title=$1 program=$2
  shift
  start_once "$title" env LD_DEBUG=statistics LD_DEBUG_OUTPUT="$dir/ld" "$@"
  local stats cycles libs
  stats=$(cat "$dir"/ld.*)
  rm -f "$dir"/ld.*
  cycles=$(grep -m1 'total startup time in dynamic loader' <<<"$stats" | awk '{print $(NF-1)}')
  libs=$(ldd "$program" | wc -l)
  echo "  $program: $libs libraries linked, loader $((cycles / 1000)) k cycles"
}
echo "dynamic loader, one start each:"
loading Velmora "$editor" --data-dir "$dir/data"
[[ -z $other ]] || loading Velmora "$other" --data-dir "$dir/data"
loading "bare window" "$bare"
