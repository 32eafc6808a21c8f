#!/usr/bin/env bash
# Installs what the editor needs, builds only the editor in build/ and starts
# it. DrumStyles.cfg and AccompStyles.cfg live beside it, in build/bin/.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target velmora-drum-editor -j "$(nproc)"

# Without a display Qt would abort with a long plugin message; say it plainly.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run-editor: no display found (DISPLAY and WAYLAND_DISPLAY are unset); the editor is built in build/bin/ but needs a desktop session to start." >&2
  exit 2
fi
exec build/bin/velmora-drum-editor "$@"
