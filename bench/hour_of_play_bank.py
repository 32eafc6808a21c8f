#!/usr/bin/env python3
"""Writes the DrumStyles.cfg that bench/hour-of-play.sh plays: drum styles of
two bars of 4/4 (32 steps) whose claves play the first NOTES steps of every
cycle and rest for the others, so that every note is an onset and the bench's
actions, done in the middle of a rest, never fall between a note and the next.

  slots 1, 2  "Claves 1", "Claves 2": the clave in row 0 or 2 (a style
              switch changes which row plays); row 7 a track at volume 0 on
              every step: it sends a note-off at each step and no note, so
              the output is busy through device changes without being heard
  slots 3-72  as slot 1

Usage: hour_of_play_bank.py FILE"""
import struct
import sys

from claves_bank import SIGNATURE, short_string

STEPS = 32          # a cycle: two bars of 4/4
NOTES = 12          # claves on steps 0 .. NOTES-1, then a rest
CLAVE = 75
SILENT_ROW = 7      # the volume-0 track; the bench's track edit toggles its steps
CLAVE_ROWS = (0, 2)


def track(enabled, note, volume, played_steps):
    steps = bytes([1 if step in played_steps else 0 for step in range(32)])
    return struct.pack("<Bbb", 1 if enabled else 0, note, volume) + steps + steps


def drum_style(name, rows):
    """rows: {row: (note, volume, played steps)}; the other rows are off."""
    tracks = b""
    for row in range(8):
        if row in rows:
            note, volume, played = rows[row]
            tracks += track(True, note, volume, set(played))
        else:
            tracks += track(False, 35, 0, set())
    record = short_string(name, 64) + struct.pack("<bB", 4, 1) + tracks
    assert len(record) == 603
    return record


def claves(number):
    return drum_style(b"Claves %d" % number, {
        CLAVE_ROWS[number - 1]: (CLAVE, 9, range(NOTES)),
        SILENT_ROW: (35, 0, range(STEPS)),
    })


def main():
    styles = [claves(1), claves(2)] + [claves(1)] * 70
    data = short_string(SIGNATURE, 128) + b"".join(styles)
    assert len(data) == 43545
    with open(sys.argv[1], "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
