#!/usr/bin/env python3
"""When the first hit after a click was heard: reads a recording made by
timed_record.py (raw s16le stereo at RATE) and the click's wall-clock time
(microseconds), finds the first onset after the click and prints how long
after the click it came, and which step of the pattern it was (the first
step sounds at the click plus the latency; a later one means steps were lost
or the stream began late).

Usage: first_note.py FILE --rate RATE --click-us US --step-ms MS"""
import argparse
import array
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--rate", type=int, default=48000)
    parser.add_argument("--click-us", type=int, required=True)
    parser.add_argument("--step-ms", type=float, required=True)
    args = parser.parse_args()
    samples = array.array("h")
    with open(args.file, "rb") as f:
        samples.frombytes(f.read())
    if sys.byteorder == "big":
        samples.byteswap()
    # The wall clock of a frame: the latest piece that had arrived by then,
    # less the frames that came after it in that piece. The recorder's own
    # latency (tens of ms at most) is left in: the figure is late by it.
    pieces = [tuple(map(int, line.split())) for line in open(args.file + ".times")]
    frame_bytes = 4

    def wall_us(frame):
        for at_us, total in pieces:
            if total // frame_bytes > frame:
                return at_us - (total // frame_bytes - frame) * 1e6 / args.rate
        return None

    if not pieces or pieces[0][0] > args.click_us:
        print("the recording began after the click: no figure")
        return 1
    level = [max(abs(samples[i]), abs(samples[i + 1])) for i in range(0, len(samples) - 1, 2)]
    peak = max(level) if level else 0
    if peak == 0:
        print("silence: no hit heard")
        return 1
    threshold = 0.25 * peak
    first = next((i for i, v in enumerate(level)
                  if v >= threshold and wall_us(i) is not None and wall_us(i) > args.click_us), None)
    if first is None:
        print("no hit after the click")
        return 1
    delay_ms = (wall_us(first) - args.click_us) / 1000
    print("click -> first hit heard: %.0f ms (%.1f steps of %.1f ms)"
          % (delay_ms, delay_ms / args.step_ms, args.step_ms))
    return 0


if __name__ == "__main__":
    sys.exit(main())
