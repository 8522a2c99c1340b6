#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The status poll interval of the waited moves in a stage-sim trace, read as the Linux bench
reads it: the median and the 90th percentile of the gaps between two status lines, gaps of a
second or more (between moves) left out.
  poll-cadence.py TRACE           prints the figures
  poll-cadence.py --check TRACE   also fails unless both are near the 100 ms cycle"""
import statistics
import sys

# The cycle is 100 ms; Wine's timers and a busy machine stretch single cycles, not the run.
MEDIAN_RANGE = (95.0, 105.0)
PERCENTILE_90_MAX = 110.0

check = sys.argv[1] == "--check"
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
print(f"status poll interval: median {median:.1f} ms, 90th percentile {p90:.1f} ms "
      f"over {len(gaps)} (target 100 ms)")
if check and not (MEDIAN_RANGE[0] <= median <= MEDIAN_RANGE[1] and p90 <= PERCENTILE_90_MAX):
    print(f"  outside median {MEDIAN_RANGE[0]:.0f}..{MEDIAN_RANGE[1]:.0f} ms, "
          f"90th percentile <= {PERCENTILE_90_MAX:.0f} ms")
    sys.exit(1)
