#!/usr/bin/env bash
# Installs what the editor needs, builds only the editor in build/ and starts
# it. The drum styles are kept in the user's data folder, not in build/, so
# deleting or rebuilding build/ loses nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target velmora-drum-editor -j "$(nproc)"

# The same folder an installed editor uses ($XDG_DATA_HOME/velmora).
data_home=${XDG_DATA_HOME:-}
[[ $data_home == /* ]] || data_home=$HOME/.local/share
data_dir=$data_home/velmora
# Earlier versions of this script kept the files in build/bin/: move them out.
for file in DrumStyles.cfg AccompStyles.cfg; do
  if [[ -f build/bin/$file && ! -e $data_dir/$file ]]; then
    mkdir -p "$data_dir"
    mv "build/bin/$file" "$data_dir/$file"
    echo "run-editor: moved build/bin/$file to $data_dir/"
  fi
done
echo "run-editor: drum styles are kept in $data_dir/DrumStyles.cfg (AccompStyles.cfg is read from there too)"

# Without a display Qt would abort with a long plugin message; say it plainly.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run-editor: no display found (DISPLAY and WAYLAND_DISPLAY are unset); the editor is built in build/bin/ but needs a desktop session to start." >&2
  exit 2
fi
exec build/bin/velmora-drum-editor --data-dir "$data_dir" "$@"
