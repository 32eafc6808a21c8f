#!/usr/bin/env python3
"""Times the hits in a recording of the editor playing one sound on every
step: reads a 16-bit stereo WAV (or raw s16le stereo with --raw RATE), finds
each hit's onset and prints how far the intervals between hits stray from the
step (the jitter a listener hears), how many steps went unheard, and the
dropouts: a millisecond of sound above 1 % of the loudest hit followed by a
millisecond of digital silence, between the first hit and the last (a
decaying sound never ends that way: the stream ran dry).

An onset is the first frame whose level reaches a fraction of the loudest
hit's peak, counted again only once the sound has stayed well below it.

Usage: onsets.py FILE --step-ms MS [--raw RATE] [--skip S]"""
import argparse
import struct
import sys
import wave


def read(path, raw_rate):
    if raw_rate:
        with open(path, "rb") as f:
            data = f.read()
        rate, channels = raw_rate, 2
    else:
        with wave.open(path, "rb") as w:
            rate, channels = w.getframerate(), w.getnchannels()
            data = w.readframes(w.getnframes())
    samples = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])
    level = [max(abs(samples[i]), abs(samples[i + 1])) if channels == 2 else abs(samples[i])
             for i in range(0, len(samples) - channels + 1, channels)]
    return rate, level


def onsets(level, threshold, quiet_frames):
    found, armed, quiet = [], True, 0
    for i, v in enumerate(level):
        if armed and v >= threshold:
            found.append(i)
            armed, quiet = False, 0
        elif not armed:
            quiet = quiet + 1 if v < threshold / 2 else 0
            if quiet >= quiet_frames:
                armed = True
    return found


def dropouts(level, first, last, rate, floor):
    block = max(1, rate // 1000)
    peaks = [max(level[i:i + block]) for i in range(first, last - block + 1, block)]
    return [(first + b * block) / rate for b in range(1, len(peaks))
            if peaks[b] == 0 and peaks[b - 1] > floor]


def percentile(values, p):
    if not values:
        return 0.0
    s = sorted(values)
    return s[min(len(s) - 1, int(p * (len(s) - 1) + 0.5))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--step-ms", type=float, required=True)
    parser.add_argument("--raw", type=int, default=0)
    parser.add_argument("--skip", type=float, default=0.0, help="seconds left out at the start")
    args = parser.parse_args()
    rate, level = read(args.file, args.raw)
    level = level[int(args.skip * rate):]
    peak = max(level) if level else 0
    if peak == 0:
        print("silence: no hit heard")
        return 1
    found = onsets(level, 0.25 * peak, int(rate * 0.004))
    step = args.step_ms * rate / 1000.0
    errors, missing, extra = [], 0, 0
    for a, b in zip(found, found[1:]):
        steps = round((b - a) / step)
        if steps == 0:
            extra += 1
            continue
        missing += steps - 1
        errors.append(abs((b - a) - steps * step) * 1000.0 / rate)
    seconds = len(level) / rate
    cuts = dropouts(level, found[0], found[-1], rate, 0.01 * peak) if found else []
    print("%.1f s, step %.1f ms: hits %d, steps unheard %d, extra hits %d; interval error "
          "p50 %.2f  p99 %.2f  max %.2f ms; dropouts %d%s"
          % (seconds, args.step_ms, len(found), missing, extra, percentile(errors, 0.5),
             percentile(errors, 0.99), max(errors) if errors else 0.0, len(cuts),
             " (at " + ", ".join("%.2f" % (t + args.skip) for t in cuts[:8]) + " s)"
             if cuts else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
