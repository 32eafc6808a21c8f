#!/usr/bin/env bash
# The real editor heard through JACK: a private jackd (dummy driver) is the
# only audio server the editor can reach, so the built-in synthesizer plays
# through its JACK client. Under Xvfb the editor test-plays a clave on every
# sixteenth (bench/claves_bank.py) at the tempo asked for; jack_rec records
# the synthesizer's two ports on the server's own clock and bench/onsets.py
# times the hits and counts the dropouts; jackd's own log gives its xruns.
# With --restart-at S, jackd is killed S seconds into the recording and
# started again a second later, under the same name: the sound must come
# back by itself, on its grid (a second recording from then on).
#
#   bench/heard-timing-editor-jack.sh [options]
#     --bin DIR        the built programs (default build/bin)
#     --seconds S      recorded length (default 20)
#     --tempo BPM      60..240, a multiple of 5 (default 120)
#     --period FRAMES  the server's period (default 256, at 48 kHz)
#     --busy N         N busy loops while playing (default 0)
#     --restart-at S   kill jackd S seconds into the recording and start it again
#     --font FILE      the sound font chosen in the editor's settings for the run
#     --keep           keep the run's folder
# Needs root, jackd (jackd2) with jack_rec, Xvfb, xdotool.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin seconds=20 tempo=120 period=256 busy_loops=0 restart_at="" font="" keep=0
while (($#)); do
  case $1 in
    --bin) bin=$2 ;; --seconds) seconds=$2 ;; --tempo) tempo=$2 ;; --period) period=$2 ;;
    --busy) busy_loops=$2 ;; --restart-at) restart_at=$2 ;; --font) font=$2 ;;
    --keep) keep=1; shift; continue ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
bin=$(realpath "$bin")
here=$(pwd)

dir=$(mktemp -d /tmp/velmora-editor-jack.XXXXXX)
home="$dir/home" data="$dir/data"
mkdir -p "$home" "$data"
python3 bench/claves_bank.py "$data/DrumStyles.cfg"

pids=() busy=()
cleanup() {
  if ((${#busy[@]})); then kill "${busy[@]}" 2>/dev/null || true; fi
  if ((${#pids[@]})); then kill "${pids[@]}" 2>/dev/null || true; fi
  [[ -n ${jackd:-} ]] && kill "$jackd" 2>/dev/null || true
  wait 2>/dev/null || true
  if ((keep)); then echo "kept: $dir"; else rm -rf "$dir"; fi
}
trap cleanup EXIT

if [[ -n $font ]]; then
  mkdir -p "$home/.config/velmora"
  printf '[synthesizer]\nsoundFont=%s\n' "$(realpath "$font")" >"$home/.config/velmora/drum-editor.conf"
fi

# JACK alone: no PulseAudio server answers on this socket.
export PULSE_SERVER=unix:$dir/no-pulse-server
export XDG_RUNTIME_DIR="$dir/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export JACK_DEFAULT_SERVER="velmora-bench-$$"
start_jackd() {
  jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$period" >>"$dir/jackd.log" 2>&1 &
  jackd=$!
  for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && return 0; sleep 0.05; done
  echo "jackd did not start"; cat "$dir/jackd.log"; exit 1
}
start_jackd

display=:$((80 + RANDOM % 9))
Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
pids+=($!)
sleep 1
export DISPLAY=$display
source bench/private-audio-server.sh  # for wait_for_editor_window

HOME=$home "$bin/velmora-drum-editor" --data-dir "$data" >"$dir/editor.log" 2>&1 &
editor=$!
pids+=($editor)
wait_for_editor_window "$editor" "$dir/editor.log"
xdotool mousemove --window "$window" 580 24 click 1
steps=$(((tempo - 120) / 5))
key=Up; ((steps < 0)) && { key=Down; steps=$((-steps)); }
for _ in $(seq "$steps"); do xdotool key "$key"; done
xdotool mousemove --window "$window" 500 276 click 1   # 测试鼓点
for _ in $(seq "$busy_loops"); do (while :; do :; done) & busy+=($!); done
sleep 2

program=$(pgrep -n -f "$bin/velmora-drum-editor" || echo "$editor")
cpu() { awk '{print $14 + $15}' "/proc/$program/stat"; }
xruns() { grep -c -i "xrun" "$dir/jackd.log" 2>/dev/null || true; }
x0=$(xruns)
e0=$(cpu)
step_ms=$(awk "BEGIN{x = 15000 / $tempo; r = int(x + 0.5); if (r - x == 0.5 && r % 2) r--; print r}")
echo "editor, jackd dummy $period frames at 48 kHz, $tempo BPM, busy $busy_loops:"
if [[ -z $restart_at ]]; then
  jack_rec -f "$dir/heard.wav" -d "$seconds" -b 16 Velmora:left Velmora:right >/dev/null 2>&1
  e1=$(cpu)
  python3 "$here/bench/onsets.py" "$dir/heard.wav" --step-ms "$step_ms" --skip 0.5
else
  jack_rec -f "$dir/before.wav" -d "$restart_at" -b 16 Velmora:left Velmora:right >/dev/null 2>&1
  kill -9 "$jackd"; wait "$jackd" 2>/dev/null || true
  sleep 1
  back_us=${EPOCHREALTIME/./}
  start_jackd
  # The synthesizer's ports are back when its output is.
  for _ in $(seq 400); do jack_lsp 2>/dev/null | grep -q '^Velmora:left' && break; sleep 0.025; done
  ported_us=${EPOCHREALTIME/./}
  if jack_lsp 2>/dev/null | grep -q '^Velmora:left'; then
    echo "jackd back -> the synthesizer's ports: $(((ported_us - back_us) / 1000)) ms"
    jack_rec -f "$dir/after.wav" -d "$seconds" -b 16 Velmora:left Velmora:right >/dev/null 2>&1
    python3 "$here/bench/onsets.py" "$dir/before.wav" --step-ms "$step_ms" --skip 0.5
    python3 "$here/bench/onsets.py" "$dir/after.wav" --step-ms "$step_ms" --skip 0.5
  else
    echo "jackd back: the synthesizer did not come back within 10 s"
  fi
  e1=$(cpu)
fi
x1=$(xruns)
echo "jackd's xruns while recording: $((x1 - x0))"
grep -h "ran dry\|JACK\|jack" "$dir/editor.log" || true
echo "editor CPU while playing: $(awk "BEGIN{printf \"%.1f\", 100*($e1-$e0)/$(getconf CLK_TCK)/$seconds}") % of one core"
