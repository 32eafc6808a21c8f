#!/usr/bin/env bash
# Checks the build in the given folder (default build/) as a packager and a
# user would meet it: installs it into a temporary prefix and validates the
# desktop entry and the AppStream metainfo; then builds the Debian package,
# installs it with apt-get, runs the installed program's self-check and
# removes the package again. Run as root on Debian.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
package=velmora
apt=(apt-get -o DPkg::Lock::Timeout=600 -y -qq)

installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; }
remove_package() { DEBIAN_FRONTEND=noninteractive "${apt[@]}" purge "$package" >/dev/null; }

scratch=$(mktemp -d)
cleanup() {
  if installed; then remove_package || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
# A package left by an interrupted run has the same version: apt-get would
# keep it instead of installing the one just built.
if installed; then remove_package; fi

echo "-- install into a temporary prefix"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
desktop-file-validate "$scratch"/prefix/share/applications/*.desktop
appstreamcli validate --no-net "$scratch"/prefix/share/metainfo/*.metainfo.xml
for icon in scalable/apps/org.velmora.DrumStyleEditor.svg 48x48/apps/org.velmora.DrumStyleEditor.png; do
  test -s "$scratch/prefix/share/icons/hicolor/$icon" || { echo "missing icon $icon" >&2; exit 1; }
done

echo "-- Debian package"
rm -f "$build"/"$package"_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/"$package"_*.deb)
deb=${debs[0]}
dpkg-deb --field "$deb" Package Version Depends
# FluidSynth is loaded when the synthesizer first opens, so dpkg-shlibdeps
# does not see it: the package must name it itself.
soname=$(grep -m1 '^VELMORA_FLUIDSYNTH_SONAME:' "$build/CMakeCache.txt" | cut -d= -f2)
[[ -n $soname ]] || { echo "no VELMORA_FLUIDSYNTH_SONAME in $build/CMakeCache.txt" >&2; exit 1; }
fluidsynth_package=$(sed -E 's/^(.*)\.so\.([0-9]+)$/\1\2/' <<<"$soname")
dpkg-deb --field "$deb" Depends | tr ',' '\n' | grep -qE "^ *$fluidsynth_package( |$)" || {
  echo "the package does not depend on $fluidsynth_package (FluidSynth, loaded as ${soname:-?})" >&2
  exit 1
}
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install "$deb" >/dev/null

# An installed program keeps the user's drum styles in the user's data folder.
export XDG_DATA_HOME="$scratch/data"
report=$(QT_QPA_PLATFORM=offscreen /usr/bin/velmora-drum-editor --self-check)
echo "$report"
grep -qx "DrumStyles.cfg: $XDG_DATA_HOME/velmora/DrumStyles.cfg (written by the first save)" <<<"$report" || {
  echo "the installed program does not keep DrumStyles.cfg in \$XDG_DATA_HOME/velmora" >&2
  exit 1
}
/usr/bin/velmora-drum-editor --version

remove_package
if [[ -e /usr/bin/velmora-drum-editor ]]; then
  echo "removing the package left /usr/bin/velmora-drum-editor behind" >&2
  exit 1
fi
echo "-- installed, checked and removed $(basename "$deb")"
