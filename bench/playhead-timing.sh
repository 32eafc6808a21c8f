#!/usr/bin/env bash
# The playhead against the sound, in the real editor window on an X server:
# starts a private PulseAudio server with a null sink and an Xvfb display,
# and runs playhead_timing (which records the sink's monitor and times each
# beat's repaint of the playhead against its hit) at 120 and 240 BPM, idle
# and with one busy loop. Needs Xvfb and pulseaudio; takes about two minutes.
#
# Usage: bench/playhead-timing.sh [build/bin] [seconds per run] [font]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
seconds=${2:-20}
font=${3:-}

dir=$(mktemp -d /tmp/velmora-playhead.XXXXXX)
cat >"$dir/server.pa" <<PA
load-module module-null-sink sink_name=velmora rate=48000
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
set-default-sink velmora
PA
pids=()
busy=()
cleanup() {
  if ((${#busy[@]})); then kill "${busy[@]}" 2>/dev/null || true; fi
  if ((${#pids[@]})); then kill "${pids[@]}" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

HOME=$dir pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 \
  --use-pid-file=no --log-target=file:"$dir/server.log" &
pids+=($!)
for _ in $(seq 200); do [[ -S $dir/native ]] && break; sleep 0.05; done
Xvfb :96 -screen 0 1280x1024x24 >/dev/null 2>&1 &
pids+=($!)
sleep 2
export PULSE_SERVER=unix:$dir/native DISPLAY=:96 XDG_CONFIG_HOME=$dir/config

for load in idle busy; do
  [[ $load == busy ]] && { (while :; do :; done) & busy+=($!); }
  for tempo in 120 240; do
    echo "=== $load, $tempo BPM"
    args=(--tempo "$tempo" --seconds "$seconds")
    [[ -n $font ]] && args+=(--font "$font")
    "$bin/playhead_timing" "${args[@]}" 2>/dev/null
  done
done
