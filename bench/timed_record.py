#!/usr/bin/env python3
"""Copies raw audio from stdin to FILE and notes, in FILE.times, when each
piece arrived (wall clock, microseconds) and how many bytes had come by then,
so that a sample of the recording can be placed on the wall clock to within
the recorder's latency.

Usage: parec ... | timed_record.py FILE"""
import sys
import time


def main():
    out = open(sys.argv[1], "wb")
    times = open(sys.argv[1] + ".times", "w")
    total = 0
    source = sys.stdin.buffer.raw
    while True:
        piece = source.read(65536)
        if not piece:
            break
        now = time.time_ns() // 1000
        out.write(piece)
        total += len(piece)
        times.write("%d %d\n" % (now, total))
    out.close()
    times.close()


if __name__ == "__main__":
    main()
