#!/usr/bin/env bash
# The editor's start against a bare Qt window of the same size and content
# (bench/bare_window.cpp): on an X server of its own with a private
# PulseAudio null sink and the editor's default sound font, each program is
# timed from its exec to its main window mapped (viewable), N times in turn,
# after one start of each that is not counted; then each is closed by its
# close box. Prints every run and the medians.
#
#   bench/start-time.sh [--runs N] [--bin DIR] [--tools DIR]
#     --runs N     timed starts of each (default 5)
#     --bin DIR    the editor (default build/bin)
#     --tools DIR  bare_window and close_window when --bin has none (an older build)
# Needs `xvfb`, `pulseaudio`.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin runs=5 tools=""
while (($#)); do
  case $1 in
    --bin) bin=$2 ;; --runs) runs=$2 ;; --tools) tools=$2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
source bench/private-display.sh
editor=$(bench_program velmora-drum-editor)
bare=$(bench_tool bare_window)
close_window=$(bench_tool close_window)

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
echo "exec -> main window mapped (ms), $(dirname "$editor"), after one uncounted start of each:"
editor_ms=() bare_ms=()
for i in $(seq "$runs"); do
  start_once Velmora "$editor" --data-dir "$dir/data"
  editor_ms+=("$elapsed")
  start_once "bare window" "$bare"
  bare_ms+=("$elapsed")
  echo "  run $i: editor $((editor_ms[-1])) ms, bare window $((bare_ms[-1])) ms"
done
echo "median: editor $(median "${editor_ms[@]}") ms, bare window $(median "${bare_ms[@]}") ms"
