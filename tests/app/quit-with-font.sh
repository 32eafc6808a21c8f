#!/usr/bin/env bash
# The real editor, started on an X server of its own (Xvfb) and a private
# PulseAudio server with a null sink, with the packaged TimGM6mb chosen as its
# sound font, quit by one click on its close box once the font has loaded and
# played: the click must be taken, and the editor exit with status 0 and
# without a word from the sanitizers
# (the test runs the build it belongs to: under AddressSanitizer in the
# sanitizer stage, so a use after destruction at exit fails it).
# Usage: quit-with-font.sh EDITOR CLOSE-WINDOW
set -euo pipefail
editor=$1
close_window=$2
font=/usr/share/sounds/sf2/TimGM6mb.sf2
command -v Xvfb >/dev/null || { echo "Xvfb is missing (package xvfb)"; exit 1; }
command -v pulseaudio >/dev/null || { echo "pulseaudio is missing (package pulseaudio)"; exit 1; }
[[ -r $font ]] || { echo "$font is missing (package timgm6mb-soundfont)"; exit 1; }

work=$(mktemp -d)
xvfb_pid=
pulse_pid=
editor_pid=
cleanup() {
  [[ -n $editor_pid ]] && kill "$editor_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  [[ -n $pulse_pid ]] && kill "$pulse_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display nobody else uses: Xvfb picks it and says which.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$display_fd" display || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$display QT_QPA_PLATFORM=xcb

# Its own audio server, so the synthesizer opens and plays (without one the
# editor would show why in a message box, which holds the close box).
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cat >"$work/server.pa" <<PA
load-module module-null-sink sink_name=velmora rate=48000
load-module module-native-protocol-unix socket=$work/native auth-anonymous=1
set-default-sink velmora
PA
HOME=$work pulseaudio -n -F "$work/server.pa" --daemonize=no --exit-idle-time=-1 \
  --use-pid-file=no --log-target=file:"$work/pulse.log" </dev/null >"$work/pulse.out" 2>&1 &
pulse_pid=$!
for _ in $(seq 200); do [[ -S $work/native ]] && break; sleep 0.05; done
[[ -S $work/native ]] || { echo "the private PulseAudio server did not start"; cat "$work/pulse.out" "$work/pulse.log"; exit 1; }
export PULSE_SERVER=unix:$work/native

# The font is the user's choice, kept where the editor keeps its settings.
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/velmora"
printf '[synthesizer]\nsoundFont=%s\n' "$font" >"$XDG_CONFIG_HOME/velmora/drum-editor.conf"

# Under AddressSanitizer, leak checking is left to the window's tests on the
# offscreen platform: the desktop's libraries (D-Bus, xcb) keep allocations
# of their own to the end. Every other check stays on.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  "$editor" --data-dir "$work/data" >"$work/editor.log" 2>&1 &
editor_pid=$!
"$close_window" --wait Velmora 60 >/dev/null || { echo "the editor's window did not show"; cat "$work/editor.log"; exit 1; }
# The font loads in the background from the start; TimGM6mb takes well under
# a second even under the sanitizers, so after this it is in use.
sleep 3
# One click on the close box must be taken: the window goes at once, before
# the quit's own work. A second click would hide a close the program missed.
status=0
taken=0
"$close_window" Velmora 20 >/dev/null || taken=$?
if ((taken != 0)); then
  echo "the close box was not taken at the first click (close-window status $taken)"
fi
for _ in $(seq 600); do
  ((taken == 0)) && kill -0 "$editor_pid" 2>/dev/null || break
  sleep 0.1
done
if ((taken != 0)) || kill -0 "$editor_pid" 2>/dev/null; then
  ((taken == 0)) && echo "the editor's window went but it did not quit within 60 s"
  cat "$work/editor.log"
  if kill -0 "$editor_pid" 2>/dev/null && command -v gdb >/dev/null; then
    gdb -p "$editor_pid" -batch -ex 'thread apply all bt 12' 2>/dev/null | grep -E '^(Thread|#)' || true
  fi
  exit 1
fi
wait "$editor_pid" || status=$?
editor_pid=
cat "$work/editor.log"
if ((status != 0)); then
  echo "the editor exited with status $status"
  exit 1
fi
if grep -q 'Sanitizer' "$work/editor.log"; then exit 1; fi
echo "quit cleanly with $font loaded"
