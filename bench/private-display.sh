# Sourced by the editor's window benches: an X server of its own (Xvfb, no
# window manager) and the helpers that find the built programs.
#
#   begin_bench_session NAME    a private folder `dir` (with home/ and data/)
#                               and the `pids` that are killed, and the folder
#                               removed, when the script ends
#   start_private_display DIR   exports DISPLAY; appends Xvfb's id to `pids`
#   bench_program NAME          the path of NAME in --bin DIR, else build/bin
#   bench_tool NAME             the same, looked for in --tools DIR first
#                               (both exit when none has it)

begin_bench_session() {
  dir=$(mktemp -d "/tmp/velmora-$1.XXXXXX")
  pids=()
  trap end_bench_session EXIT
  mkdir -p "$dir/home" "$dir/data"
}

end_bench_session() {
  if ((${#pids[@]})); then kill "${pids[@]}" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$dir"
}

start_private_display() {
  local dir=$1
  exec {display_fd}>"$dir/display"
  Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
  pids+=($!)
  exec {display_fd}>&-
  for _ in $(seq 200); do [[ -s $dir/display ]] && break; sleep 0.05; done
  [[ -s $dir/display ]] || { echo "Xvfb did not start"; cat "$dir/xvfb.log"; exit 1; }
  export DISPLAY=:$(cat "$dir/display") QT_QPA_PLATFORM=xcb
}

bench_program() {
  local d
  for d in "$bin" build/bin; do
    [[ -n $d && -x $d/$1 ]] && { realpath "$d/$1"; return 0; }
  done
  echo "$1 is not built (ninja -C build $1)" >&2
  exit 1
}

bench_tool() {
  local d
  for d in "${tools:-}" "$bin" build/bin; do
    [[ -n $d && -x $d/$1 ]] && { realpath "$d/$1"; return 0; }
  done
  echo "$1 is not built (ninja -C build $1)" >&2
  exit 1
}
