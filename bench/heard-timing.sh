#!/usr/bin/env bash
# What the listener hears, end to end, on this machine: starts a private
# PulseAudio server with a null sink, plays through it with
# heard_timing_harness (which records the sink's monitor and times the
# onsets on the recording's own clock) as root and as an unprivileged user,
# idle and with two busy loops, at 60/120/240 BPM; then a device change while
# playing, 30 s at 240 BPM, the editor's CPU while idle, its start-up time
# to a shown window and its CPU while test-playing (under Xvfb). Needs root
# (it starts the server and switches users); takes about seven minutes.
#
# Usage: bench/heard-timing.sh [build/bin] [seconds per run]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
seconds=${2:-20}

dir=$(mktemp -d /tmp/velmora-heard.XXXXXX)
chmod 755 "$dir"
home="$dir/home"
mkdir -p "$home" && chmod 777 "$home"
cat >"$dir/server.pa" <<EOF
load-module module-null-sink sink_name=velmora rate=48000
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
set-default-sink velmora
EOF
server=0
busy=()
cleanup() {
  if ((${#busy[@]})); then kill "${busy[@]}" 2>/dev/null || true; fi
  stop_server
  wait 2>/dev/null
  rm -rf "$dir"
}
# A fresh server for every run: a monitor stream opened after something has
# played starts that much behind the sink, which would skew the latency.
start_server() {
  rm -f "$dir/native"
  HOME=$home pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --log-target=file:"$dir/server.log" &
  server=$!
  for _ in $(seq 200); do [[ -S $dir/native ]] && break; sleep 0.05; done
  chmod 777 "$dir/native"
  sleep 2  # the same: a monitor opened at once can trail the sink too
}
stop_server() {
  if ((server)); then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  server=0
}
trap cleanup EXIT
export PULSE_SERVER=unix:$dir/native

as_user() {  # as_user USER COMMAND...
  if [[ $1 == root ]]; then HOME=$home "${@:2}"; else
    runuser -u "$1" -- env HOME="$home" PULSE_SERVER="$PULSE_SERVER" "${@:2}"; fi
}
load_on() { for _ in 1 2; do (while :; do :; done) & busy+=($!); done; }
load_off() {
  if ((${#busy[@]})); then kill "${busy[@]}"; wait "${busy[@]}" 2>/dev/null || true; fi
  busy=()
}

for user in root nobody; do
  for load in idle busy; do
    [[ $load == busy ]] && load_on
    for tempo in 60 120 240; do
      echo "=== $user, $load, $tempo BPM"
      start_server
      as_user "$user" "$bin/heard_timing_harness" --tempo "$tempo" --seconds "$seconds" \
        --server-pid "$server"
      stop_server
    done
    load_off
  done
done

echo "=== root, idle, 240 BPM for 30 s"
start_server
as_user root "$bin/heard_timing_harness" --tempo 240 --seconds 30 --server-pid "$server"
stop_server
echo "=== root, idle, 120 BPM, device change at 5 s"
start_server
as_user root "$bin/heard_timing_harness" --tempo 120 --seconds 10 --device-change-at 5 \
  --server-pid "$server"
stop_server
start_server

# The editor itself: CPU while it sits idle (from 5 s after its start, 10 s
# long), and the time to its window on an X server.
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
data=$(mktemp -d "$dir/data.XXXXXX")
QT_QPA_PLATFORM=offscreen HOME=$home "$bin/velmora-drum-editor" >/dev/null 2>&1 &
editor=$!
sleep 5
e0=$(cpu "$editor") s0=$(cpu "$server")
sleep 10
e1=$(cpu "$editor") s1=$(cpu "$server")
kill "$editor"; wait "$editor" 2>/dev/null || true
hz=$(getconf CLK_TCK)
echo "=== editor idle: editor $(awk "BEGIN{printf \"%.2f\", 100*($e1-$e0)/$hz/10}") %," \
  "audio server $(awk "BEGIN{printf \"%.2f\", 100*($s1-$s0)/$hz/10}") % of one core"

if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  Xvfb :97 -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
  # Waits until the editor's window shows (xdotool's own --sync looks only
  # every half second; looking much more often than every 50 ms makes Xvfb
  # refuse connections, the editor's among them); fails when the editor
  # ended first.
  shown() {
    until DISPLAY=:97 xdotool search --onlyvisible --name 'Velmora' >/dev/null 2>&1; do
      kill -0 "$1" 2>/dev/null || { echo "=== the editor ended before its window showed"; return 1; }
      sleep 0.05
    done
  }
  for run in 1 2 3; do
    start=$(date +%s.%N)
    DISPLAY=:97 HOME=$home "$bin/velmora-drum-editor" >/dev/null 2>&1 &
    editor=$!
    shown "$editor" || continue
    end=$(date +%s.%N)
    echo "=== start-up to shown window, run $run: $(awk "BEGIN{printf \"%.0f\", 1000*($end-$start)}") ms"
    kill "$editor"; wait "$editor" 2>/dev/null || true
  done

  # The editor test-playing its first drum style on the built-in synthesizer:
  # focus starts on 复制鼓点, Tab moves to 测试鼓点, Enter presses it.
  DISPLAY=:97 HOME=$home "$bin/velmora-drum-editor" >/dev/null 2>&1 &
  editor=$!
  shown "$editor" || { echo "=== editor playing: not measured"; kill "$xvfb"; exit 1; }
  sleep 1
  window=$(DISPLAY=:97 xdotool search --onlyvisible --name 'Velmora' | head -1)
  DISPLAY=:97 xdotool windowfocus --sync "$window" key Tab Return
  sleep 5
  e0=$(cpu "$editor") s0=$(cpu "$server")
  sleep 10
  e1=$(cpu "$editor") s1=$(cpu "$server")
  kill "$editor"; wait "$editor" 2>/dev/null || true
  echo "=== editor playing: editor $(awk "BEGIN{printf \"%.2f\", 100*($e1-$e0)/$hz/10}") %," \
    "audio server $(awk "BEGIN{printf \"%.2f\", 100*($s1-$s0)/$hz/10}") % of one core"
  kill "$xvfb"
fi
rm -rf "$data"
