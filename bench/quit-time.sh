#!/usr/bin/env bash
# The editor's quit: on an X server of its own with a private PulseAudio null
# sink and the editor's default sound font, the editor is started, left 3 s
# for its sound font to load, and closed by its close box (WM_DELETE_WINDOW,
# as a window manager sends it); timed from the message to the window gone
# (the close taken) and to the process gone, N times. Prints each run and the
# medians.
#
#   bench/quit-time.sh [--runs N] [--bin DIR] [--tools DIR]
#     --runs N     quits timed (default 5)
#     --bin DIR    the editor (default build/bin)
#     --tools DIR  close_window when --bin has none (an older build)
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
close_window=$(bench_tool close_window)

begin_bench_session quit-time
source bench/private-audio-server.sh
start_private_audio_server pulse "$dir" "$dir/home" >/dev/null 2>&1
start_private_display "$dir"

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
echo "close box -> window gone, -> process gone (ms), $(dirname "$editor"):"
taken_ms=() gone_ms=()
for i in $(seq "$runs"); do
  HOME=$dir/home "$editor" --data-dir "$dir/data" >"$dir/editor.log" 2>&1 &
  pid=$!
  "$close_window" --wait Velmora 30 >/dev/null 2>&1 || { echo "no window"; cat "$dir/editor.log"; exit 1; }
  sleep 3
  t0=${EPOCHREALTIME/./}
  if ! taken=$("$close_window" Velmora 30 2>/dev/null); then
    echo "  run $i: the close box was not taken"
    kill "$pid"; wait "$pid" 2>/dev/null || true
    continue
  fi
  status=0
  wait "$pid" || status=$?
  t1=${EPOCHREALTIME/./}
  taken_ms+=("$taken") gone_ms+=($(((t1 - t0) / 1000)))
  echo "  run $i: window gone $taken ms, process gone $((gone_ms[-1])) ms (exit status $status)"
done
((${#gone_ms[@]})) || exit 1
echo "median: window gone $(median "${taken_ms[@]}") ms, process gone $(median "${gone_ms[@]}") ms"
