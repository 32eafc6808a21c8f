#!/usr/bin/env python3
"""Writes a DrumStyles.cfg whose 72 drum styles each play one clave on every
sixteenth of one 4/4 bar at full volume: the pattern the heard-timing runs
play through the editor, so that every onset is the same sound."""
import struct
import sys

SIGNATURE = b"Velmora 2.0"
CLAVE = 75


def short_string(text: bytes, size: int) -> bytes:
    return bytes([len(text)]) + text + bytes(size - len(text))


def drum_style() -> bytes:
    tracks = b""
    for track in range(8):
        on = track == 0
        steps = bytes([1 if on and step < 16 else 0 for step in range(32)])
        tracks += struct.pack("<Bbb", 1 if on else 0, CLAVE if on else 35, 9 if on else 0)
        tracks += steps + steps  # note off, then note on, at every step
    record = short_string(b"Claves", 64) + struct.pack("<bB", 4, 0) + tracks
    assert len(record) == 603
    return record


def main() -> None:
    data = short_string(SIGNATURE, 128) + drum_style() * 72
    assert len(data) == 43545
    with open(sys.argv[1], "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
