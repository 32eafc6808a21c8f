#!/usr/bin/env bash
# What the listener hears from the editor itself: the real program, started
# on an X server (Xvfb) against a private audio server with a null sink,
# test-plays a clave on every sixteenth (bench/claves_bank.py) at the tempo
# asked for, set with the tempo field's arrow key as a user would; the sink's
# monitor is recorded (parec) and bench/onsets.py times the hits on the
# recording's own clock. Also timed: from the editor's start to its window,
# and from the click on 测试鼓点 to the first hit heard (bench/first_note.py).
#
#   bench/heard-timing-editor.sh [options]
#     --bin DIR        the built programs (default build/bin)
#     --seconds S      recorded length (default 20)
#     --tempo BPM      60..240, a multiple of 5 (default 120)
#     --server pulse|pipewire   the audio server (default pulse)
#     --font FILE      the sound font chosen in the editor's settings for the run
#     --busy N         N busy loops while playing (default 0)
#     --user NAME      run the editor as this user (default root)
#     --keep           keep the run's folder (recordings, the editor's and the server's logs)
# Needs root, Xvfb, xdotool, parec; pulseaudio or pipewire+wireplumber+pipewire-pulse.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin seconds=20 tempo=120 server_kind=pulse font="" busy_loops=0 user=root keep=0
while (($#)); do
  case $1 in
    --bin) bin=$2 ;; --seconds) seconds=$2 ;; --tempo) tempo=$2 ;; --server) server_kind=$2 ;;
    --font) font=$2 ;; --busy) busy_loops=$2 ;; --user) user=$2 ;;
    --keep) keep=1; shift; continue ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
bin=$(realpath "$bin")
here=$(pwd)

dir=$(mktemp -d /tmp/velmora-editor-heard.XXXXXX)
chmod 755 "$dir"
home="$dir/home" data="$dir/data"
mkdir -p "$home" "$data" && chmod 777 "$home" "$data"
python3 bench/claves_bank.py "$data/DrumStyles.cfg"
chmod 666 "$data/DrumStyles.cfg"

pids=() busy=()
cleanup() {
  if ((${#busy[@]})); then kill "${busy[@]}" 2>/dev/null || true; fi
  if ((${#pids[@]})); then kill "${pids[@]}" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  if ((keep)); then echo "kept: $dir"; else rm -rf "$dir"; fi
}
trap cleanup EXIT

if [[ -n $font ]]; then
  # The user's choice, as the device list's menu keeps it.
  mkdir -p "$home/.config/velmora"
  printf '[synthesizer]\nsoundFont=%s\n' "$(realpath "$font")" >"$home/.config/velmora/drum-editor.conf"
  chmod -R a+rwX "$home/.config"
fi

source bench/private-audio-server.sh
start_private_audio_server "$server_kind" "$dir" "$home" debug

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
pids+=($!)
sleep 1
export DISPLAY=$display

run_as() {
  if [[ $user == root ]]; then HOME=$home "$@"; else
    runuser -u "$user" -- env HOME="$home" DISPLAY="$DISPLAY" PULSE_SERVER="$PULSE_SERVER" \
      XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" "$@"; fi
}
started_us=${EPOCHREALTIME/./}
run_as "$bin/velmora-drum-editor" --data-dir "$data" >"$dir/editor.log" 2>&1 &
editor=$!
pids+=($editor)
wait_for_editor_window "$editor" "$dir/editor.log"
# The tempo field (120 at start): click into it, then its arrow keys.
xdotool mousemove --window "$window" 580 24 click 1
steps=$(((tempo - 120) / 5))
key=Up; ((steps < 0)) && { key=Down; steps=$((-steps)); }
for _ in $(seq "$steps"); do xdotool key "$key"; done
xdotool mousemove --window "$window" 500 276
parec -d velmora.monitor --raw --format=s16le --rate=48000 --channels=2 --latency-msec=10 |
  python3 "$here/bench/timed_record.py" "$dir/first.raw" &
first_rec=$!
# A monitor of a sink with nothing playing may deliver nothing until
# something plays: the click waits until the recording runs.
for _ in $(seq 100); do [[ -s $dir/first.raw.times ]] && break; sleep 0.05; done
sleep 0.3
before_us=${EPOCHREALTIME/./}
xdotool click 1   # 测试鼓点
after_us=${EPOCHREALTIME/./}
for _ in $(seq "$busy_loops"); do (while :; do :; done) & busy+=($!); done
sleep 2  # the output's start-up is the start-up figure's business, not the beat's
pkill -f "parec -d velmora.monitor --raw --format=s16le --rate=48000 --channels=2 --latency-msec=10" || true
wait "$first_rec" 2>/dev/null || true
parec -d velmora.monitor --raw --format=s16le --rate=48000 --channels=2 \
  --latency-msec=20 >"$dir/heard.raw" &
rec=$!
underruns() { grep -c "Implicit underrun of 'Drum style test'" "$dir/server.log" 2>/dev/null || true; }
u0=$(underruns)
program=$(pgrep -n -f "$bin/velmora-drum-editor" || echo "$editor")  # not the wrapper's shell
cpu() { awk '{print $14 + $15}' "/proc/$program/stat"; }
# Each thread's ticks, by thread id and name.
threads() {
  local t
  for t in /proc/"$program"/task/*; do
    echo "${t##*/} $(tr ' ' '_' <"$t/comm") $(awk '{print $14 + $15}' "$t/stat" 2>/dev/null || echo 0)"
  done
}
threads >"$dir/threads0"
e0=$(cpu)
sleep "$seconds"
e1=$(cpu)
threads >"$dir/threads1"
u1=$(underruns)
kill "$rec"; wait "$rec" 2>/dev/null || true
if ((${#busy[@]})); then kill "${busy[@]}"; wait "${busy[@]}" 2>/dev/null || true; fi
busy=()
# The engine's interval: 15000 / tempo rounded, a half to the even neighbour (240 BPM: 62 ms).
step_ms=$(awk "BEGIN{x = 15000 / $tempo; r = int(x + 0.5); if (r - x == 0.5 && r % 2) r--; print r}")
echo "editor, $server_kind, font $(basename "${font:-$(readlink -f /usr/share/sounds/sf2/default-GM.sf2)}"), $tempo BPM, busy $busy_loops, user $user:"
echo "start -> window shown: $(((window_shown_us - started_us) / 1000)) ms"
python3 "$here/bench/first_note.py" "$dir/first.raw" --click-us $(((before_us + after_us) / 2)) \
  --step-ms "$step_ms" || true
echo "  (the click is placed between the clicking command's start and end: $(((after_us - before_us) / 1000)) ms apart)"
python3 "$here/bench/onsets.py" "$dir/heard.raw" --raw 48000 --step-ms "$step_ms" --skip 0.5
[[ $server_kind == pulse ]] && echo "server's underruns of the stream while recording: $((u1 - u0))"
grep -h "ran dry" "$dir/editor.log" || true
echo "editor CPU while playing: $(awk "BEGIN{printf \"%.1f\", 100*($e1-$e0)/$(getconf CLK_TCK)/$seconds}") % of one core"
echo "  by thread: $(awk -v hz="$(getconf CLK_TCK)" -v s="$seconds" 'NR == FNR {t0[$1] = $3; next}
  {d = $3 - t0[$1]; if (d > 0) printf "%s %.2f %%, ", $2, 100 * d / hz / s}' "$dir/threads0" "$dir/threads1")"
