#!/usr/bin/env bash
# The audio server going away while the editor plays: server_loss_harness
# plays a clave on every sixteenth into a private server with a null sink,
# kills the server (SIGKILL) cycle after cycle, changes the device while it
# is away and starts it again on the same socket, recording the sink's
# monitor; it prints the time from the server's return to our stream and to
# the first heard note, how far the notes heard then lie off the grid heard
# before, and how long a quit takes while the server is away.
#
#   bench/server-loss.sh [options]
#     --bin DIR        the built programs (default build/bin)
#     --server KIND    pulse             PulseAudio (default)
#                      pipewire          PipeWire's pulse server alone goes and comes back
#                      pipewire-session  pipewire, wireplumber and pipewire-pulse all
#                                        go and come back, as a session restart does
#     --cycles N       kills and returns (default 5)
#     --away S         how long the server stays away (default 1)
# Needs pulseaudio, or pipewire + wireplumber + pipewire-pulse + dbus-daemon.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin kind=pulse cycles=5 away=1
while (($#)); do
  case $1 in
    --bin) bin=$2 ;; --server) kind=$2 ;; --cycles) cycles=$2 ;; --away) away=$2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
bin=$(realpath "$bin")

dir=$(mktemp -d /tmp/velmora-server-loss.XXXXXX)
home=$dir/home
mkdir -p "$home" "$dir/run" "$dir/config/pipewire/pipewire.conf.d"
# The servers' environment: nothing of a desktop's own servers is touched.
cat >"$dir/env" <<EOF
export HOME=$home XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir/config
export XDG_STATE_HOME=$dir/state DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus
EOF

bus=0
cleanup() {
  if [[ -x $dir/kill-all.sh ]]; then "$dir/kill-all.sh" || true; fi
  ((bus)) && kill "$bus" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

# start-NAME.sh starts one server in the background and notes its pid;
# kill.sh / start.sh are what each cycle runs.
server() {  # server NAME COMMAND...
  local name=$1
  shift
  cat >"$dir/start-$name.sh" <<EOF
#!/usr/bin/env bash
. $dir/env
setsid $* </dev/null >>$dir/$name.log 2>&1 &
echo \$! >$dir/$name.pid
EOF
  chmod +x "$dir/start-$name.sh"
}
script() {  # script NAME LINE...
  local name=$1
  shift
  printf '#!/usr/bin/env bash\n' >"$dir/$name"
  printf '%s\n' "$@" >>"$dir/$name"
  chmod +x "$dir/$name"
}
kill_line() { echo "kill -9 \$(cat $dir/$1.pid) 2>/dev/null || true"; }

if [[ $kind == pulse ]]; then
  cat >"$dir/server.pa" <<EOF
load-module module-null-sink sink_name=velmora rate=48000
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
set-default-sink velmora
EOF
  server pulseaudio pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no
  script start.sh "$dir/start-pulseaudio.sh"
  script kill.sh "$(kill_line pulseaudio)"
  script kill-all.sh "$(kill_line pulseaudio)"
  socket=$dir/native
else
  # The sink belongs to PipeWire itself, so it outlives its pulse server.
  cat >"$dir/config/pipewire/pipewire.conf.d/velmora-sink.conf" <<EOF
context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = velmora
      node.description = "Velmora null sink"
      media.class = Audio/Sink
      audio.position = [ FL FR ]
      audio.rate = 48000
      priority.session = 2000
      object.linger = true
    }
  }
]
EOF
  dbus-daemon --session --address="unix:path=$dir/bus" --nofork --nopidfile &
  bus=$!
  for _ in $(seq 100); do [[ -S $dir/bus ]] && break; sleep 0.05; done
  server pipewire pipewire
  server wireplumber wireplumber
  server pipewire-pulse pipewire-pulse
  # The session manager and the pulse server once PipeWire's own socket is there.
  script start-all.sh "$dir/start-pipewire.sh" \
    "for _ in \$(seq 400); do [[ -S $dir/run/pipewire-0 ]] && break; sleep 0.005; done" \
    "$dir/start-wireplumber.sh" "$dir/start-pipewire-pulse.sh"
  script kill-all.sh "$(kill_line pipewire-pulse)" "$(kill_line wireplumber)" "$(kill_line pipewire)"
  if [[ $kind == pipewire ]]; then
    script start.sh "$dir/start-pipewire-pulse.sh"
    script kill.sh "$(kill_line pipewire-pulse)"
  else
    script start.sh "$dir/start-all.sh"
    script kill.sh "$(kill_line pipewire-pulse)" "$(kill_line wireplumber)" "$(kill_line pipewire)"
  fi
  socket=$dir/run/pulse/native
fi

if [[ $kind == pulse ]]; then "$dir/start.sh"; else "$dir/start-all.sh"; fi
for _ in $(seq 200); do [[ -S $socket ]] && break; sleep 0.05; done
sleep 2  # the session manager's default sink, and a monitor that keeps up
export PULSE_SERVER=unix:$socket
. "$dir/env"
echo "=== $kind: killed and started again $cycles times, away $away s each"
"$bin/server_loss_harness" --socket "$socket" --kill "$dir/kill.sh" --start "$dir/start.sh" \
  --cycles "$cycles" --away "$away"
