#!/usr/bin/env python3
"""The summary of bench/hour-of-play.sh.

Counts the onsets of the recording (16-bit mono raw) in every segment
between two actions that restart the pattern and compares them with the
notes the drum styles of bench/hour_of_play_bank.py sound there; finds the
dropouts (the sink played silence in the middle of a sound: the synthesizer's
stream ran dry), times each action to its first note, looks whether the sink
falls silent after the stop and the synthesizer's stream pauses, and
tabulates the editor's process figures sampled every minute.

Usage: hour_of_play.py RECORDING EVENTS SAMPLES [--clock-ticks HZ]

EVENTS: "MICROSECONDS KIND ARGS" lines, wall clock: rec-start RATE, play
STEP_MS, style SLOT STEP_MS, tempo BPM STEP_MS, edit STEP_MS, device STEP_MS,
device-busy SYSCALL, stop, rec-end, paused, paused-never, server-start KIND,
no-list KIND, xdotool-failed and, with PulseAudio, underrun (the server
found the editor's stream empty).
SAMPLES: "LABEL RSS_KB PSS_KB FDS THREADS CPU_TICKS MICROSECONDS" lines."""
import argparse
import array
import bisect
import statistics
import sys

from hour_of_play_bank import NOTES, STEPS

RESTARTS = ("play", "style", "tempo", "edit")
BLOCK_MS = 1
ONSET_LEVEL = 0.25      # of the loudest hit
DROPOUT_LEVEL = 0.01    # of the loudest hit: a sound that cannot fall to zero within 1 ms
SILENCE_DB = -60.0      # below the loudest hit: silent
SILENT_WITHIN_S = 2.0   # after the stop
PAUSE_WITHIN_S = 12.0   # the stream pauses 10 s after the last note
# An action that restarts the pattern is heard at its first note: a step
# after it ran, plus the synthesizer's 25 ms. Later than this, it missed.
LATE_REACTION_STEPS = 4
SYNTH_LATENCY_S = 0.025  # a note is heard this long after it was due
NANOSLEEP = "230"       # x86-64 clock_nanosleep: the window's thread in the close delay
UNDERRUN_NEAR_S = 0.3   # a dropout and the server's underrun: the log's clock starts
                        # with the server's first line, the recording's is fitted
RSS_GROWTH_KB = 2048    # from minute 1 to the end


class Recording:
    def __init__(self, path, rate):
        self.rate = rate
        self.samples = array.array("h")
        with open(path, "rb") as f:
            self.samples.frombytes(f.read())
        if sys.byteorder == "big":
            self.samples.byteswap()
        # The loudest sample of every millisecond.
        block = self.block = max(1, rate * BLOCK_MS // 1000)
        s = self.samples
        self.peaks = array.array("i", (max(max(s[i:i + block]), -min(s[i:i + block]))
                                       for i in range(0, len(s) - block + 1, block)))

    def seconds(self):
        return len(self.samples) / self.rate

    def onsets(self, threshold, quiet_ms=4):
        """Seconds of each hit: the first sample reaching threshold, counted
        again only once the level stayed below half of it for quiet_ms."""
        found, armed, quiet = [], True, 0
        s, block = self.samples, self.block
        for b, peak in enumerate(self.peaks):
            if armed and peak >= threshold:
                i = b * block
                while abs(s[i]) < threshold:
                    i += 1
                found.append(i / self.rate)
                armed, quiet = False, 0
            elif not armed:
                quiet = quiet + 1 if peak < threshold / 2 else 0
                if quiet * BLOCK_MS >= quiet_ms:
                    armed = True
        return found

    def dropouts(self, level):
        """Seconds of each cut into a sound: a millisecond above level followed
        by one of digital silence. A decaying sound never ends that way."""
        return [b * BLOCK_MS / 1000 for b in range(1, len(self.peaks))
                if self.peaks[b] == 0 and self.peaks[b - 1] > level]

    def last_sound(self, start_s, level):
        """Seconds of the last millisecond above level from start_s on, or None."""
        first = int(start_s * 1000 / BLOCK_MS)
        for b in range(len(self.peaks) - 1, first - 1, -1):
            if self.peaks[b] > level:
                return b * BLOCK_MS / 1000
        return None


class Timeline:
    """Wall clock to recording seconds. The recorder starts late by a varying
    time; it stops at once, but what it had not received yet is lost (little
    with PulseAudio, more with PipeWire): its last sample is roughly the time
    it was stopped. The recording's clock may also run at its own rate (by
    some 600 ppm through PipeWire's pulse server). align() corrects both from
    the actions' first notes: their delays, each against the median of its
    kind, should not change over the run (the rate), and the quickest tempo
    changes are heard a step and the synthesizer's 25 ms after the key."""

    def __init__(self, rec, events):
        rec_end = next(us for us, kind, _ in events if kind == "rec-end")
        self.first_sample = rec_end - rec.seconds() * 1e6
        self.rate = 0.0      # recording seconds gained per wall second
        self.offset = 0.0
        self.spread = 0.0    # of the delays about the fitted rate: the fit's quality

    def at(self, us):
        wall = (us - self.first_sample) / 1e6
        return wall * (1 + self.rate) + self.offset

    def align(self, events, hits):
        actions = [s for s in segments_of(events, self, hits)[1:] if s.reaction is not None]
        if len(actions) < 2:
            return
        by_kind = {}
        for s in actions:
            by_kind.setdefault(s.kind, []).append(s.reaction)
        points = [((s.us - self.first_sample) / 1e6, s.reaction - statistics.median(by_kind[s.kind]))
                  for s in actions]
        # The delays fall as the recording's clock runs slow: the median of
        # the pairwise slopes, which a few late actions do not sway.
        step = max(1, len(points) // 300)
        sample = points[::step]
        slopes = [(b[1] - a[1]) / (b[0] - a[0]) for i, a in enumerate(sample)
                  for b in sample[i + 1:] if b[0] > a[0]]
        self.rate = statistics.median(slopes) if slopes else 0.0
        residuals = [lag - self.rate * wall for wall, lag in points]
        middle = statistics.median(residuals)
        self.spread = max(abs(r - middle) for r in residuals)
        tempo = [s.reaction - s.step - SYNTH_LATENCY_S for s in segments_of(events, self, hits)
                 if s.kind == "tempo" and s.reaction is not None]
        if tempo:
            self.offset += percentile(tempo, 0.05)


class Segment:
    def __init__(self, kind, us, start, step):
        self.kind, self.us, self.start, self.step = kind, us, start, step
        self.reaction = None


def between(times, start, end):
    return times[bisect.bisect_left(times, start):bisect.bisect_left(times, end)]


def expected_notes(steps):
    return sum(1 for k in range(steps) if k % STEPS < NOTES)


def percentile(values, p):
    if not values:
        return 0.0
    s = sorted(values)
    return s[min(len(s) - 1, int(p * (len(s) - 1) + 0.5))]


def verdict(ok):
    return "PASS" if ok else "FAIL"


def read_events(path):
    events = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2:
                events.append((int(parts[0]), parts[1], parts[2:]))
    return sorted(events, key=lambda event: event[0])


def runs_of(times, step):
    """Lengths of the runs of notes a step apart, and each interval's error (ms)."""
    runs, errors, last = [], [], None
    for t in times:
        if last is not None and t - last < 1.5 * step:
            errors.append(abs((t - last) - step) * 1000)
            runs[-1] += 1
        else:
            runs.append(1)
        last = t
    return runs, errors


def segments_of(events, timeline, hits):
    """The segments each action that restarts the pattern begins, with the
    time to its first note; the warm-up's first, the stop's last."""
    segments = []
    for us, kind, args in events:
        if kind not in RESTARTS:
            continue
        segment = Segment(kind, us, timeline.at(us), float(args[-1]) / 1000)
        first = between(hits, segment.start - 0.02, segment.start + 1.0)
        if first:
            segment.reaction = first[0] - segment.start
        segments.append(segment)
    return segments


def notes_report(events, timeline, hits, dropouts):
    """Prints the notes heard per segment; answers whether all are as
    expected (and every action took effect), whether every segment off has a
    dropout in it, and the notes heard and expected."""
    segments = segments_of(events, timeline, hits)
    counted = segments[1:-1]
    heard = expected = 0
    off, off_clean, intervals = [], [], []
    for segment, following in zip(counted, segments[2:]):
        want = expected_notes(round((following.us - segment.us) / 1e6 / segment.step))
        got = between(hits, segment.start, following.start)
        runs, errors = runs_of(got, segment.step)
        heard += len(got)
        expected += want
        intervals += errors
        if len(got) != want:
            cuts = between(dropouts, segment.start, following.start)
            off.append((segment, len(got), want, runs, cuts))
            if not cuts:
                off_clean.append(segment)
    print("notes: %d segments between actions, %d notes expected, %d heard; %d segments off"
          % (len(counted), expected, heard, len(off)))
    for segment, got, want, runs, cuts in off[:12]:
        print("  at %7.2f s (%s): %d heard of %d, runs of %s%s"
              % (segment.start, segment.kind, got, want, "+".join(map(str, runs)),
                 ", dropout at " + ", ".join("%.3f" % t for t in cuts[:3]) if cuts else ""))
    print("  interval error within a run: p50 %.2f  p99 %.2f  max %.2f ms"
          % (percentile(intervals, 0.5), percentile(intervals, 0.99), max(intervals, default=0)))
    print("audio dropouts (silence cutting into a sound; the synthesizer's stream ran dry): %d%s"
          % (len(dropouts), ", at " + ", ".join("%.3f" % t for t in dropouts[:6]) + " s"
             if dropouts else ""))
    if any(kind == "server-start" and args[:1] == ["pulse"] for _, kind, args in events):
        underruns = [timeline.at(us) for us, kind, _ in events if kind == "underrun"]
        after_warm_up = [t for t in underruns if t > counted[0].start] if counted else []
        matched = sum(1 for t in dropouts
                      if between(underruns, t - UNDERRUN_NEAR_S, t + UNDERRUN_NEAR_S))
        print("  the server saw the editor's stream run dry %d times after the warm-up;"
              " %d of the dropouts within %.1f s of one" % (len(after_warm_up), matched,
                                                           UNDERRUN_NEAR_S))

    actions = segments[1:]
    print("action to its first note (a step, the 25 ms latency and the handling; the quickest"
          " tempo changes set the clock):")
    for kind in RESTARTS[1:]:
        values = [s.reaction * 1000 for s in actions if s.kind == kind and s.reaction is not None]
        if values:
            print("  %-6s %5d: p50 %4.0f  max %4.0f ms"
                  % (kind, len(values), percentile(values, 0.5), max(values)))
    missed = [s for s in actions
              if s.reaction is None or s.reaction > LATE_REACTION_STEPS * s.step + 0.1]
    if missed:
        print("  not heard to take effect: %d, the first a %s at %.2f s"
              % (len(missed), missed[0].kind, missed[0].start))
    devices = [args[0] for _, kind, args in events if kind == "device-busy"]
    busy = sum(1 for s in devices if s == NANOSLEEP)
    print("  %-6s %5d: %d seen running (the window's thread in its close delay)"
          % ("device", len(devices), busy))
    undone = [(kind, args) for _, kind, args in events if kind in ("no-list", "xdotool-failed")]
    if undone:
        print("  actions the bench could not do: %d (a pick-list that did not open: %d)"
              % (len(undone), sum(1 for kind, _ in undone if kind == "no-list")))
    acted = not missed and busy == len(devices)
    return (bool(counted) and not off and acted, bool(counted) and not off_clean and acted,
            heard, expected)


def stuck_report(rec, events, timeline, peak, hits):
    stop_us = next((us for us, kind, _ in events if kind == "stop"), None)
    if stop_us is None:
        print("stop: never")
        return False
    stop = timeline.at(stop_us)
    late = [t for t in hits if t > stop + 0.2]
    last = rec.last_sound(stop, peak * 10 ** (SILENCE_DB / 20))
    silent_after = 0.0 if last is None else last - stop
    silent = last is None or last < rec.seconds() - 0.5
    print("after the stop: silent (%g dB) %.2f s after it (recorded for %.1f s), notes after it: %d"
          % (SILENCE_DB, silent_after, rec.seconds() - stop, len(late)))
    paused = next((us for us, kind, _ in events if kind == "paused"), None)
    if paused is None:
        print("synthesizer's audio stream: still running %.0f s after the stop" % PAUSE_WITHIN_S)
        return False
    pause = (paused - stop_us) / 1e6
    print("synthesizer's audio stream paused %.1f s after the stop (10 s after the last note"
          " once no voice sounds)" % pause)
    return silent and silent_after <= SILENT_WITHIN_S and not late and pause <= PAUSE_WITHIN_S


def process_report(path, hz):
    rows = []
    with open(path) as f:
        for line in f:
            label, *numbers = line.split()
            rows.append((label, *map(int, numbers)))
    print("editor:  minute   RSS MB   PSS MB  files  threads  CPU %")
    previous = None
    for label, rss, pss, fds, threads, ticks, us in rows:
        cpu = ""
        if previous is not None and us > previous[6]:
            cpu = "%.1f" % (100.0 * (ticks - previous[5]) / hz / ((us - previous[6]) / 1e6))
        print("         %6s  %7.1f  %7.1f  %5d  %7d  %5s" % (label, rss / 1024, pss / 1024, fds,
                                                          threads, cpu))
        previous = (label, rss, pss, fds, threads, ticks, us)
    first = next((r for r in rows if r[0] == "1"), None)
    end = next((r for r in rows if r[0] == "end"), None)
    if first is None or end is None:
        print("memory, files, threads: no minute 1 to compare the end with (play 2 minutes or more)")
        return None
    minutes = (end[6] - first[6]) / 60e6
    print("editor CPU from minute 1 to the end: %.1f %% of one core"
          % (100.0 * (end[5] - first[5]) / hz / (minutes * 60)))
    growth = end[1] - first[1]
    grows = [
        ("RSS from minute 1 to the end: %+d kB (%+.1f kB/min; PSS %+d kB)"
         % (growth, growth / minutes, end[2] - first[2]), growth <= RSS_GROWTH_KB),
        ("open files from minute 1 to the end: %d -> %d" % (first[3], end[3]), end[3] <= first[3]),
        ("threads from minute 1 to the end: %d -> %d" % (first[4], end[4]), end[4] <= first[4]),
    ]
    for text, ok in grows:
        print("%s  %s" % (verdict(ok), text))
    return all(ok for _, ok in grows)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("recording")
    parser.add_argument("events")
    parser.add_argument("samples")
    parser.add_argument("--clock-ticks", type=int, default=100)
    args = parser.parse_args()
    events = read_events(args.events)
    rec_start = next(us for us, kind, _ in events if kind == "rec-start")
    rec_end = next(us for us, kind, _ in events if kind == "rec-end")
    rate = int(next(a[0] for _, kind, a in events if kind == "rec-start"))
    rec = Recording(args.recording, rate)
    print("recording: %.1f s, started %.2f s after it was asked for"
          % (rec.seconds(), (rec_end - rec_start) / 1e6 - rec.seconds()))
    peak = max(rec.peaks, default=0)
    if peak == 0:
        print("FAIL  notes heard as expected: the recording is silent")
        return 1
    hits = rec.onsets(ONSET_LEVEL * peak)
    dropouts = rec.dropouts(DROPOUT_LEVEL * peak)
    timeline = Timeline(rec, events)
    timeline.align(events, hits)
    print("recording's clock: %+.0f ppm against the wall clock, set %+.0f ms from its end;"
          " the actions' delays about it within %.0f ms"
          % (timeline.rate * 1e6, timeline.offset * 1000, timeline.spread * 1000))
    notes_ok, only_at_dropouts, heard, expected = notes_report(events, timeline, hits, dropouts)
    stuck_ok = stuck_report(rec, events, timeline, peak, hits)
    process_ok = process_report(args.samples, args.clock_ticks)
    print("%s  notes heard as expected: %d of %d" % (verdict(notes_ok), heard, expected))
    if not notes_ok:
        print("%s  no segment off but where the audio dropped out" % verdict(only_at_dropouts))
    print("%s  no stuck note: silent within %.0f s of the stop, stream paused"
          % (verdict(stuck_ok), SILENT_WITHIN_S))
    if process_ok is not None:
        print("%s  no growth of memory, files or threads after minute 1" % verdict(process_ok))
    return 0 if notes_ok and stuck_ok and process_ok is not False else 1


if __name__ == "__main__":
    sys.exit(main())
