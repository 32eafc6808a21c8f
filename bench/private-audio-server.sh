# Sourced by the editor's bench scripts: a private audio server with a null
# sink "velmora" whose monitor the script records.
#
#   start_private_audio_server KIND DIR HOME [LOG_LEVEL]
#     KIND       pulse (PulseAudio) or pipewire (PipeWire, WirePlumber and
#                pipewire-pulse on a private D-Bus)
#     DIR        a folder of the run (world-readable): the socket is DIR/native
#     HOME       the servers' home
#     LOG_LEVEL  PulseAudio's log level in DIR/server.log, its lines timed
#                from the server's start (debug tells each stream that ran dry)
# Exports XDG_RUNTIME_DIR and PULSE_SERVER (and DBUS_SESSION_BUS_ADDRESS for
# PipeWire) and appends the servers' process ids to the caller's array pids.

start_private_audio_server() {
  local kind=$1 dir=$2 home=$3 log_level=${4:-}
  export XDG_RUNTIME_DIR="$dir/run"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 777 "$XDG_RUNTIME_DIR"
  if [[ $kind == pulse ]]; then
    cat >"$dir/server.pa" <<PA
load-module module-null-sink sink_name=velmora rate=48000
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
set-default-sink velmora
PA
    HOME=$home pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 \
      --use-pid-file=no --log-target=file:"$dir/server.log" \
      ${log_level:+--log-level=$log_level --log-time=yes --log-meta=no} &
    pids+=($!)
  elif [[ $kind == pipewire ]]; then
    # PipeWire with its session manager and pulse server on a private bus.
    dbus-daemon --session --address="unix:path=$dir/bus" --nofork --nopidfile >"$dir/dbus.log" 2>&1 &
    pids+=($!)
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
    for _ in $(seq 100); do [[ -S $dir/bus ]] && break; sleep 0.05; done
    HOME=$home pipewire >"$dir/pipewire.log" 2>&1 & pids+=($!)
    sleep 0.5
    HOME=$home wireplumber >"$dir/wireplumber.log" 2>&1 & pids+=($!)
    HOME=$home pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 & pids+=($!)
    for _ in $(seq 200); do [[ -S $XDG_RUNTIME_DIR/pulse/native ]] && break; sleep 0.05; done
    chmod 755 "$XDG_RUNTIME_DIR/pulse"  # another user's editor reaches the socket too
    ln -sf "$XDG_RUNTIME_DIR/pulse/native" "$dir/native"
    sleep 1
    PULSE_SERVER=unix:$dir/native pactl load-module module-null-sink sink_name=velmora \
      rate=48000 >/dev/null
    PULSE_SERVER=unix:$dir/native pactl set-default-sink velmora
  else
    echo "unknown audio server $kind (pulse or pipewire)" >&2
    return 2
  fi
  for _ in $(seq 200); do [[ -S $dir/native ]] && break; sleep 0.05; done
  chmod 777 "$dir/native" 2>/dev/null || true
  export PULSE_SERVER=unix:$dir/native
  sleep 2  # a monitor opened at once can trail the sink
}

# Waits for the window of the editor started as process $1 (its log in $2)
# and focuses it; sets `window`, and `window_shown_us` to when it was first
# seen (wall clock, microseconds). Ends the script when the editor ends first.
wait_for_editor_window() {
  local editor=$1 log=$2
  until xdotool search --onlyvisible --name 'Velmora' >/dev/null 2>&1; do
    kill -0 "$editor" 2>/dev/null || { echo "the editor ended before its window showed"; cat "$log"; exit 1; }
    sleep 0.02
  done
  window_shown_us=${EPOCHREALTIME/./}
  sleep 1
  window=$(xdotool search --onlyvisible --name 'Velmora' | head -1)
  xdotool windowfocus --sync "$window"
}
