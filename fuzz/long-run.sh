#!/usr/bin/env bash
# The long fuzz bench: every fuzz target for MINUTES each (fuzz/run.sh, its
# corpora kept in BUILD-FOLDER from run to run), then the MIDI import, with
# the sanitizers, over MIDI files written by other programs: those Debian
# packages ship, downloaded here each time and never committed.
#   fuzz/long-run.sh [MINUTES-PER-TARGET] [BUILD-FOLDER]
# Prints how many files were imported and refused, by reason; exits non-zero
# on a fuzz finding or when a file crashes the import.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-5}
build=${2:-build-fuzz-long}
# Packages with MIDI music or lessons in them: a game's soundtrack in three
# kinds of sequencer files, and a piano tutor's pieces.
packages=(openttd-openmsx freedink-data pianobooster)

fuzz/run.sh "$((minutes * 60))" "$build"
cmake --build "$build" --target midi_import_report >>"$build/build.log" 2>&1

corpus="$build/debian-midi"
rm -rf "$corpus"
mkdir -p "$corpus/debs"
(cd "$corpus/debs" && apt-get download "${packages[@]}" >/dev/null 2>&1) || {
  echo "apt-get download ${packages[*]} failed (run apt-get update first?)"
  exit 1
}
for deb in "$corpus"/debs/*.deb; do
  dpkg-deb -x "$deb" "$corpus/$(basename "$deb" .deb)"
done
mapfile -d '' files < <(find "$corpus" -type f \( -iname '*.mid' -o -iname '*.midi' -o -iname '*.kar' \) -print0 | sort -z)
echo "== the import over ${#files[@]} MIDI files from ${packages[*]}"
report="$build/debian-midi.tsv"
status=0
: >"$report"
for file in "${files[@]}"; do
  # One process per file: a crash names its file.
  if ! "$build/bin/midi_import_report" "$file" >>"$report" 2>"$build/debian-midi.err"; then
    echo "CRASH on $file:"
    tail -n 30 "$build/debian-midi.err"
    status=1
  fi
done
echo "imported: $(grep -c '^imported' "$report" || true)"
echo "refused:  $(grep -c '^refused' "$report" || true)"
awk -F'\t' '$1 == "refused" { print $3 }' "$report" | sed -E 's/[0-9]+/N/g' | sort | uniq -c | sort -rn
echo "(each file's line: $report)"
exit "$status"
