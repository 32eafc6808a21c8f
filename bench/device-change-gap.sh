#!/usr/bin/env bash
# The longest time the editor's window leaves its events unanswered while
# the MIDI device changes: on an X server of its own with a private
# PulseAudio null sink and the editor's default sound font, the editor
# test-plays (120 BPM) while bench/window_ping sends its window a
# _NET_WM_PING every 10 ms (Qt answers on the window's thread). Three
# stretches of 3 s: nothing done, another device picked in the device list
# (xdotool, as a user clicks): the built-in synthesizer, then Midi Mapper again.
# Prints each stretch's late answers and its longest delay.
#
#   bench/device-change-gap.sh [--bin DIR] [--tools DIR] [--no-play]
#     --bin DIR    the editor (default build/bin)
#     --tools DIR  window_ping and close_window when --bin has none (an older build)
#     --no-play    change the device while nothing plays
# Needs `xvfb`, `pulseaudio`, `xdotool`.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin tools="" play=1
while (($#)); do
  case $1 in
    --bin) bin=$2 ;; --tools) tools=$2 ;;
    --no-play) play=0; shift; continue ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
source bench/private-display.sh
editor=$(bench_program velmora-drum-editor)
close_window=$(bench_tool close_window)
window_ping=$(bench_tool window_ping)

begin_bench_session device-gap
source bench/private-audio-server.sh
start_private_audio_server pulse "$dir" "$dir/home" >/dev/null 2>&1
start_private_display "$dir"

HOME=$dir/home "$editor" --data-dir "$dir/data" >"$dir/editor.log" 2>&1 &
editor_pid=$!
pids+=($editor_pid)
"$close_window" --wait Velmora 30 >/dev/null 2>&1 || { echo "no window"; cat "$dir/editor.log"; exit 1; }
sleep 2  # the sound font loaded
window=$(xdotool search --onlyvisible --name Velmora | head -1)
xdotool windowfocus --sync "$window"
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
# The open pick-list: the editor's other visible window.
popup_y=0 popup_h=0 popup_x=0
open_device_list() {
  local id X Y WIDTH HEIGHT=0 SCREEN
  click 220 306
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
  echo "the device list did not open"
  exit 1
}
# Items of the open list from the top, by the list's height.
pick() {  # pick INDEX COUNT
  xdotool mousemove "$popup_x" $((popup_y + popup_h * (2 * $1 + 1) / (2 * $2))) click 1
}

open_device_list
items=$(((popup_h - 2) / 20))  # a combo box's item is about 20 px high
((items >= 2)) || items=2
xdotool key Escape
sleep 0.5
((play)) && { click 500 276; sleep 1; }  # 测试鼓点

stretch() {  # stretch NAME ACTION...: pings for 3 s, the action 0.5 s in
  local name=$1
  shift
  "$window_ping" Velmora 3 10 >"$dir/ping.txt" 2>&1 &
  local ping=$!
  sleep 0.5
  "$@"
  wait "$ping" || true
  echo "$name:"
  sed 's/^/  /' "$dir/ping.txt"
  longest+=("$(awk '/^pings/ {print $(NF - 1)}' "$dir/ping.txt" | tail -1)")
}
# Midi Mapper (the first item) is chosen at the start.
synthesizer() { open_device_list; pick 1 "$items"; }
mapper() { open_device_list; pick 0 "$items"; }
longest=()
echo "the window's answers to _NET_WM_PING every 10 ms, $(dirname "$editor"), $( ((play)) && echo playing || echo not playing):"
stretch "nothing done" true
stretch "the synthesizer picked (the list's second item)" synthesizer
stretch "Midi Mapper picked again (the first)" mapper
echo "longest unanswered: nothing done ${longest[0]} ms, device changes ${longest[1]} ms and ${longest[2]} ms"
