#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The operator window's two cadences in a stage-sim trace: the pad's position refresh while a
direction jogs (from each Move line to its stop line), against its 234 ms timer, and the status
poll of the waited moves (from each MoveDist line to the next stop or move line), against the
100 ms cycle. Each as the median and the 90th percentile of the gaps, and their ratios.
  window-cadence.py TRACE   prints a line per cadence found
Timing is reported, never asserted: a busy machine stretches cycles without any fault."""
import statistics
import sys


def sent(trace):
    """(time in ms, line) for every line the host sent."""
    for line in open(trace, encoding="utf-8", errors="replace"):
        fields = line.rstrip("\n").split(" ", 2)
        if len(fields) == 3 and fields[1] == "<":
            yield float(fields[0]), fields[2]


def gaps_within(lines, start, ends, counted):
    """The gaps between the counted lines from each start line to the next end line."""
    gaps, last, inside = [], None, False
    for t, line in lines:
        if line.startswith(start):
            inside, last = True, None
        elif inside and line.startswith(ends):
            inside = False
        elif inside and line.startswith(counted):
            if last is not None:
                gaps.append(t - last)
            last = t
    return sorted(gaps)


def report(name, gaps, target):
    if not gaps:
        return
    median = statistics.median(gaps)
    p90 = gaps[int(0.9 * len(gaps))]
    print(f"{name}: median {median:.1f} ms ({median / target:.3f} of {target:.0f} ms), "
          f"90th percentile {p90:.1f} ms ({p90 / target:.3f}) over {len(gaps)}")


lines = list(sent(sys.argv[1]))
report("pad refresh interval", gaps_within(lines, "6,4,", ("6,0,",), "6,2,"), 234.0)
report("status poll interval of the waited moves",
       gaps_within(lines, "6,5,", ("6,0,", "6,5,"), "6,1,"), 100.0)
