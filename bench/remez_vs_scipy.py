#!/usr/bin/python3
"""Times brenik.remez against scipy.signal.remez, both called from Python in
one process, on low-pass designs of 23, 101, 1,001 and 4,001 taps whose
transitions narrow with the length (so that scipy converges). brenik's time
includes its dense-grid check of every design.

    PYTHONPATH=build/default/python /usr/bin/python3 bench/remez_vs_scipy.py
"""

import sys
import time

import numpy as np
import scipy.signal as signal

import brenik

# numtaps and the transition band of a low-pass from 0 to 0.2.
DESIGNS = [(23, 0.3), (101, 0.22), (1001, 0.202), (4001, 0.2005)]
GOAL = 0.3  # brenik's time over scipy's


def best_time(design, budget=1.0, least=3):
    """The fastest of repeated calls within about `budget` seconds."""
    times = []
    started = time.perf_counter()
    while len(times) < least or time.perf_counter() - started < budget:
        t = time.perf_counter()
        design()
        times.append(time.perf_counter() - t)
        if len(times) >= 1000:
            break
    return min(times)


def main():
    print("%6s %12s %12s %7s  %s" % ("taps", "scipy ms", "brenik ms", "ratio", "taps agree"))
    worst = 0.0
    for numtaps, stop in DESIGNS:
        bands, desired = [0, 0.2, stop, 0.5], [1, 0]
        try:
            theirs = signal.remez(numtaps, bands, desired)
        except ValueError as error:
            print("%6d scipy fails: %s" % (numtaps, error))
            continue
        try:
            ours = brenik.remez(numtaps, bands, desired)
        except ValueError as error:
            print("%6d brenik fails: %s" % (numtaps, str(error).splitlines()[0]))
            continue
        agree = np.max(np.abs(ours - theirs)) / np.max(np.abs(theirs))
        t_scipy = best_time(lambda: signal.remez(numtaps, bands, desired))
        t_brenik = best_time(lambda: brenik.remez(numtaps, bands, desired))
        ratio = t_brenik / t_scipy
        worst = max(worst, ratio)
        print("%6d %12.3f %12.3f %7.3f  %.1e" % (numtaps, 1e3 * t_scipy, 1e3 * t_brenik, ratio, agree))
    print("goal: at most %.1f x scipy's time; worst %.3f" % (GOAL, worst))
    return 0


if __name__ == "__main__":
    sys.exit(main())
