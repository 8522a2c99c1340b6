#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The status poll interval of the waited moves in a stage-sim trace, read as the Linux bench
reads it: the median and the 90th percentile of the gaps between two status lines, gaps of a
second or more (between moves) left out, each also as a ratio to the 100 ms cycle.
  poll-cadence.py TRACE   prints the figures; fails only when the trace holds too few polls
Timing is reported, never asserted: a busy machine stretches cycles without any fault."""
import statistics
import sys

CYCLE_MS = 100.0

trace = sys.argv[-1]
polls = []
for line in open(trace, encoding="utf-8", errors="replace"):
    fields = line.split(" ", 2)
    if len(fields) == 3 and fields[1] == "<" and fields[2].rstrip("\n") == "6,1,.\\r":
        polls.append(float(fields[0]))
gaps = sorted(b - a for a, b in zip(polls, polls[1:]) if b - a < 1000)
if len(gaps) < 10:
    print(f"only {len(gaps)} status poll intervals in {trace}")
    sys.exit(1)
median = statistics.median(gaps)
p90 = gaps[int(0.9 * len(gaps))]
print(f"status poll interval: median {median:.1f} ms ({median / CYCLE_MS:.3f} of the cycle), "
      f"90th percentile {p90:.1f} ms ({p90 / CYCLE_MS:.3f}) over {len(gaps)} polls")
