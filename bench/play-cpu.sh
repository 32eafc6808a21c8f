#!/usr/bin/env bash
# CPU while playing at 240 BPM: the editor test-plays a clave on every
# sixteenth (bench/claves_bank.py) through its built-in synthesizer into a
# private PulseAudio null sink, under Xvfb, with its default sound font; then,
# as a yardstick, the `fluidsynth` command-line player plays the same clicks
# (the editor's own MIDI export of that drum style, `velmora-styles
# export-midi`) with the same sound font into the same sink. Each is measured
# over S seconds from 2 s after it starts playing: the player's CPU and the
# audio server's, in % of one core.
#
#   bench/play-cpu.sh [--seconds S] [--bin DIR]
#     --seconds S  measured length (default 20)
#     --bin DIR    the editor and velmora-styles (default build/bin)
# Needs `xvfb`, `pulseaudio`, `xdotool`; installs `fluidsynth` when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin seconds=20
while (($#)); do
  case $1 in
    --bin) bin=$2 ;; --seconds) seconds=$2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
tools=""
source bench/private-display.sh
editor=$(bench_program velmora-drum-editor)
styles=$(bench_program velmora-styles)
if ! command -v fluidsynth >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends fluidsynth >/dev/null
fi
font=$(readlink -f /usr/share/sounds/sf2/default-GM.sf2)

begin_bench_session play-cpu
python3 bench/claves_bank.py "$dir/data/DrumStyles.cfg"
source bench/private-audio-server.sh
start_private_audio_server pulse "$dir" "$dir/home" >/dev/null 2>&1
server=${pids[-1]}
start_private_display "$dir"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
percent() { awk "BEGIN{printf \"%.1f\", 100 * ($1) / $hz / $seconds}"; }
measure() {  # measure NAME PID
  sleep 2
  local p0 s0 p1 s1
  p0=$(ticks "$2") s0=$(ticks "$server")
  sleep "$seconds"
  p1=$(ticks "$2") s1=$(ticks "$server")
  local streams
  streams=$(pactl list sink-inputs 2>/dev/null | grep -c 'Corked: no' || true)
  echo "  $1: $(percent "$p1 - $p0") %, the audio server $(percent "$s1 - $s0") % ($streams stream(s) playing)"
}

echo "CPU while playing a clave on every sixteenth at 240 BPM for $seconds s, % of one core, $(dirname "$editor"), font $(basename "$font"):"
HOME=$dir/home "$editor" --data-dir "$dir/data" >"$dir/editor.log" 2>&1 &
editor_pid=$!
pids+=($editor_pid)
until xdotool search --onlyvisible --name Velmora >/dev/null 2>&1; do
  kill -0 "$editor_pid" 2>/dev/null || { echo "the editor ended"; cat "$dir/editor.log"; exit 1; }
  sleep 0.05
done
sleep 1
window=$(xdotool search --onlyvisible --name Velmora | head -1)
xdotool windowfocus --sync "$window"
xdotool mousemove --window "$window" 580 24 click 1   # the tempo field, 120 at start
xdotool key --repeat 24 --delay 20 Up                 # 240
xdotool mousemove --window "$window" 500 276 click 1  # 测试鼓点
measure "editor" "$editor_pid"
kill "$editor_pid"; wait "$editor_pid" 2>/dev/null || true

"$styles" export-midi "$dir/data/DrumStyles.cfg" 1 "$dir/claves.mid" --tempo 240 \
  --repeat $((seconds + 10)) >/dev/null
fluidsynth -ni -a pulseaudio -r 48000 "$font" "$dir/claves.mid" >"$dir/fluidsynth.log" 2>&1 &
player=$!
pids+=($player)
measure "fluidsynth player" "$player"
kill "$player"; wait "$player" 2>/dev/null || true
