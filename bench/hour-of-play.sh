#!/usr/bin/env bash
# An hour of play: the real editor, under Xvfb, test-plays at 240 BPM
# through the built-in synthesizer into a private audio server's null sink
# whose monitor is recorded, while every few seconds, on a fixed schedule, it
# is used as a user would (xdotool clicks and keys): a drum style switch, a
# tempo change (240 <-> 235), a track edit (a step of a silent track toggled,
# which restarts the test) and a device re-selection (the built-in
# synthesizer picked again in the device list). Then playback is stopped.
#
# The drum styles (bench/hour_of_play_bank.py) play claves on the first 12
# of 32 steps and rest for the other 20; every action falls in the middle
# of a rest (the device change too, which drops what is due while it runs),
# so the notes a segment between two actions must sound are an exact
# number. bench/hour_of_play.py counts the onsets of the recording per
# segment and prints the summary: notes heard against expected and the
# dropouts of the synthesizer's stream (with PulseAudio, beside the
# underruns its debug log reports), whether the sink falls silent after the
# stop and the stream pauses (no note left sounding), and the editor's
# memory, open files, threads and CPU, sampled every minute.
#
#   bench/hour-of-play.sh [--minutes M] [--server pulse|pipewire] [--busy N] [--latency MS]
#                         [--font FILE] [--bin DIR] [--keep]
#     --minutes M     playing time (default 60)
#     --server KIND   the audio server (default pulse)
#     --busy N        N busy loops while playing (default 0)
#     --latency MS    the synthesizer's latency as the editor kept it from an
#                     earlier session (default: none kept, the first start)
#     --font FILE     the sound font chosen in the editor's settings
#     --bin DIR       the built programs (default build/bin)
#     --keep          keep the run's folder (recording, events, samples, logs)
# Needs root, Xvfb, xdotool, parec/pactl; pulseaudio or
# pipewire+wireplumber+pipewire-pulse. The recording takes 115 MB an hour.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin minutes=60 server_kind=pulse font="" keep=0 busy_loops=0 latency=""
while (($#)); do
  case $1 in
    --bin) bin=$2 ;; --minutes) minutes=$2 ;; --server) server_kind=$2 ;; --font) font=$2 ;;
    --busy) busy_loops=$2 ;; --latency) latency=$2 ;;
    --keep) keep=1; shift; continue ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
[[ $minutes =~ ^[1-9][0-9]*$ ]] || { echo "--minutes takes a whole number of minutes" >&2; exit 2; }
bin=$(realpath "$bin")
here=$(pwd)

dir=$(mktemp -d /tmp/velmora-hour-of-play.XXXXXX)
chmod 755 "$dir"
home="$dir/home" data="$dir/data"
mkdir -p "$home" "$data"
python3 bench/hour_of_play_bank.py "$data/DrumStyles.cfg"

pids=()
cleanup() {
  if ((${#pids[@]})); then kill "${pids[@]}" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  if ((keep)); then echo "kept: $dir"; else rm -rf "$dir"; fi
}
trap cleanup EXIT

if [[ -n $font || -n $latency ]]; then
  mkdir -p "$home/.config/velmora"
  {
    echo "[synthesizer]"
    [[ -n $font ]] && echo "soundFont=$(realpath "$font")"
    [[ -n $latency ]] && echo "latencyMs=$latency"
  } >"$home/.config/velmora/drum-editor.conf"
fi

log=$dir/events.log
now_us=0
now() { now_us=${EPOCHREALTIME/./}; }
event() { now; echo "$now_us $*" >>"$log"; }

source bench/private-audio-server.sh
event server-start "$server_kind"
start_private_audio_server "$server_kind" "$dir" "$home" debug

# A display of its own, never another session's.
exec {display_fd}>"$dir/display"
Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 >/dev/null 2>&1 &
pids+=($!)
exec {display_fd}>&-
for _ in $(seq 100); do [[ -s $dir/display ]] && break; sleep 0.05; done
export DISPLAY=:$(cat "$dir/display")

HOME=$home "$bin/velmora-drum-editor" --data-dir "$data" >"$dir/editor.log" 2>&1 &
editor=$!
pids+=($editor)
wait_for_editor_window "$editor" "$dir/editor.log"

# --- time, the log and the process's figures

sleep_until() {  # sleep_until MICROSECONDS (wall clock)
  now
  local d=$(($1 - now_us)) s
  ((d > 0)) || return 0
  printf -v s '%d.%06d' $((d / 1000000)) $((d % 1000000))
  sleep "$s"
}
# One line per sample: minute, RSS and PSS (kB), open files, threads, CPU ticks.
sample() {
  local key value rest rss=0 pss=0 stat
  while read -r key value rest; do [[ $key == VmRSS: ]] && rss=$value; done <"/proc/$editor/status"
  if [[ -r /proc/$editor/smaps_rollup ]]; then
    while read -r key value rest; do [[ $key == Pss: ]] && pss=$value; done <"/proc/$editor/smaps_rollup"
  fi
  local fds=(/proc/"$editor"/fd/*) tasks=(/proc/"$editor"/task/*)
  read -r -a stat <"/proc/$editor/stat"
  now
  echo "$1 $rss $pss ${#fds[@]} ${#tasks[@]} $((stat[13] + stat[14])) $now_us" >>"$dir/samples.log"
}

# --- the user's actions (positions in the window, as laid out by the editor)

# The open pick-list: the editor's other visible window (found by its class:
# its name is not one xdotool's name search sees).
popup_x=0 popup_y=0 popup_h=0
find_popup() {
  local id X Y WIDTH HEIGHT=0 SCREEN WINDOW
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --class velmora 2>/dev/null); do
      [[ $id == "$window" ]] && continue
      eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)"
      ((HEIGHT > 0)) || continue
      popup_x=$((X + WIDTH / 2)) popup_y=$Y popup_h=$HEIGHT
      return 0
    done
    sleep 0.02
  done
  return 1
}
item_height=24
# An X request that fails (Xvfb refuses a connection now and then) is logged,
# not fatal: the action then shows as one not heard to take effect.
x() { xdotool "$@" || { sleep 0.05; xdotool "$@"; } || event xdotool-failed "$1"; }
click() { x mousemove --window "$window" "$1" "$2" click 1; }
open_style_list() { click 220 274; }
open_device_list() { click 220 306; }
pick_style() {  # the list shows its first item on top while one of the first two is chosen
  # A list that did not open: the track edit restarts the pattern instead,
  # which keeps the segments of one length.
  find_popup || { event no-list style; x key Escape; edit_track; return 0; }
  event style "$1" "$step_ms"
  x mousemove "$popup_x" $((popup_y + 1 + item_height * $1 + item_height / 2)) click 1
}
pick_synth() {  # the second of the two items
  find_popup || { event no-list device; return 0; }
  event device "$step_ms"
  x mousemove "$popup_x" $((popup_y + popup_h * 3 / 4)) click 1
}
focus_tempo() { click 580 24; }
change_tempo() {
  local key=Down
  ((tempo == 240)) || key=Up
  ((tempo == 240)) && tempo=235 || tempo=240
  ((tempo == 235)) && step_ms=64 || step_ms=62  # round(15000 / tempo), 62.5 to the even 62
  event tempo "$tempo" "$step_ms"
  x key "$key"
}
edit_track() {  # the last step of the silent row 7
  event edit "$step_ms"
  click 612 232
}
# The device change holds the window's thread in its close delay: a look at
# that thread shortly after the pick tells that it ran.
device_busy() {
  local syscall
  read -r syscall _ <"/proc/$editor/syscall" || syscall=unknown
  event device-busy "$syscall"
}

# The tempo field starts at 120: up to 240 with its arrow key.
focus_tempo
xdotool key --repeat 24 --delay 20 Up

# The pick-list's item height, from the device list's two items.
open_device_list
find_popup || { echo "the device list did not open"; exit 1; }
item_height=$(((popup_h - 2) / 2))
xdotool key Escape
sleep 0.5

# --- the schedule
# A segment starts with an action that restarts the pattern (style switch,
# tempo change, track edit) and lasts SEGMENT steps, so that the next one
# comes at step 22 of the second cycle, the middle of its rest. In the
# track edit's segment the device is picked again at step DEVICE_STEP of the
# first cycle, early in its rest: its 600 ms close delay and reset end well
# before the next note. The process is sampled at QUIET_STEP, when nothing
# is going on.
SEGMENT=54 DEVICE_STEP=16 QUIET_STEP=32
tempo=240 step_ms=62
# Small fragments: the recording's last sample is heard when it is stopped,
# which ties its clock to the wall clock.
parec -d velmora.monitor --raw --format=s16le --rate=16000 --channels=1 --latency-msec=20 \
  >"$dir/heard.raw" &
recorder=$!
pids+=($recorder)
event rec-start 16000
sleep 1

now
play_at=$((now_us + 200000))
end_at=$((play_at + minutes * 60000000))
sleep_until "$play_at"
event play "$step_ms"
busy=()
for _ in $(seq "$busy_loops"); do (while :; do :; done) & busy+=($!); pids+=($!); done
click 500 276  # 测试鼓点
sleep_until $((play_at + 64 * step_ms * 1000))
sample 0
next_sample=$((play_at + 60000000)) minute=1
# The output may take up to 2 s to start: the first segment is two cycles longer.
at=$((play_at + (SEGMENT + 64) * step_ms * 1000))
style=0 kind=0
while ((at + 2 * SEGMENT * step_ms * 1000 < end_at)); do
  if ! kill -0 "$editor" 2>/dev/null; then
    echo "the editor ended $(((at - play_at) / 1000000)) s into the run:"; tail -20 "$dir/editor.log"; exit 1
  fi
  case $kind in
    0) sleep_until $((at - 400000)); open_style_list
       style=$((1 - style)); sleep_until "$at"; pick_style "$style" ;;
    1) sleep_until $((at - 300000)); focus_tempo
       sleep_until "$at"; change_tempo ;;
    2) sleep_until "$at"; edit_track
       sleep_until $((at + (DEVICE_STEP - 8) * step_ms * 1000)); open_device_list
       sleep_until $((at + DEVICE_STEP * step_ms * 1000)); pick_synth
       sleep 0.15; device_busy ;;
  esac
  # Once a minute, when the action (and the device change) are long done.
  if ((at + QUIET_STEP * step_ms * 1000 >= next_sample)); then
    sleep_until $((at + QUIET_STEP * step_ms * 1000))
    sample "$minute"
    minute=$((minute + 1)) next_sample=$((next_sample + 60000000))
  fi
  kind=$(((kind + 1) % 3))
  at=$((at + SEGMENT * step_ms * 1000))
done
# The last segment ends with the stop, among the notes of its second cycle.
sleep_until $((at - 400000)); open_style_list
style=$((1 - style)); sleep_until "$at"; pick_style "$style"
sleep_until $((at + (32 + 6) * step_ms * 1000))
sample end
event stop
click 500 276  # 停止测试
if ((${#busy[@]})); then kill "${busy[@]}" 2>/dev/null || true; fi
sleep 3
event rec-end
kill "$recorder"; wait "$recorder" 2>/dev/null || true
# The synthesizer's stream pauses 10 s after the last note, and only when no
# voice sounds any more.
paused=never
for _ in $(seq 60); do
  if ! PULSE_SERVER=$PULSE_SERVER pactl list short sink-inputs | grep -q .; then event paused; paused=yes; break; fi
  sleep 0.5
done
[[ $paused == yes ]] || event paused-never
sample after
# PulseAudio's debug log tells each time the editor's stream ran dry.
if [[ $server_kind == pulse ]]; then
  base=$(awk '$2 == "server-start" {print $1}' "$log")
  grep "Implicit underrun of 'Drum style test'" "$dir/server.log" |
    awk -F'[(|]' -v base="$base" '{printf "%.0f underrun\n", base + $2 * 1e6}' >>"$log" || true
fi

echo "editor, $server_kind, font $(basename "${font:-$(readlink -f /usr/share/sounds/sf2/default-GM.sf2)}"), $minutes min at 240/235 BPM, busy $busy_loops, latency kept: ${latency:-none}:"
grep -h "ran dry" "$dir/editor.log" || true
python3 "$here/bench/hour_of_play.py" "$dir/heard.raw" "$log" "$dir/samples.log" --clock-ticks "$(getconf CLK_TCK)"
