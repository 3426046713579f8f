"""Speed of the lag-matrix kernel behind the window transformers, against numpy.

The peer is numpy's sliding_window_view turned into a regression matrix by a copy:

    sliding_window_view(X, L, axis=0).reshape(n - L + 1, C * L)

which is, for every window of L rows, the L values of column 0 (oldest first), then
those of column 1, and so on: the layout of Flatten's inputs.  Ours is
Flatten(lookback_win=L, pred_win=0).fit_transform(X)[0], the same matrix (checked equal
before timing), built by the lag-matrix kernel in one pass from a C-contiguous float64
series read in place.

Default shape: 1,000,000 rows x 10 columns, lookback 24 (a 1.9 GB result per side).
Each side is timed --repeat times (best kept); the result of one run is dropped before
the next.  Prints both times and the ratio numpy / velmora (above 1: ours is faster).

    PYTHONPATH=. .venv/bin/python bench/windows.py [--rows N] [--cols C] [--lookback L]
        [--repeat R] [--threads T]

--threads caps the kernel's worker threads (default: its own choice, at most 4); 1
compares single-threaded work.
"""
import argparse
import os

import numpy as np

from _timing import best_of


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--cols", type=int, default=10)
    ap.add_argument("--lookback", type=int, default=24)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--threads", type=int, default=0)
    args = ap.parse_args()
    if args.threads:
        os.environ["VELMORA_WINDOW_THREADS"] = str(args.threads)

    from velmora.zarn.transformers.preprocessing.ts_transformer import Flatten

    n, C, L = args.rows, args.cols, args.lookback
    X = np.random.default_rng(0).standard_normal((n, C))
    flatten = Flatten(lookback_win=L, pred_win=0)

    def ours():
        return flatten.fit_transform(X)[0]

    def peer():
        return np.lib.stride_tricks.sliding_window_view(X, L, axis=0).reshape(n - L + 1, C * L)

    a, b = ours(), peer()
    assert a.shape == b.shape and np.array_equal(a, b), "layouts differ"
    del a, b

    t_ours = best_of(ours, args.repeat, True)[0]
    t_peer = best_of(peer, args.repeat, True)[0]
    print(f"lag matrix {n:,} rows x {C} columns, lookback {L}: {n - L + 1:,} x {C * L} values")
    print(f"  velmora Flatten      {t_ours * 1e3:9.1f} ms")
    print(f"  numpy sliding view   {t_peer * 1e3:9.1f} ms   (copy to a regression matrix)")
    print(f"  ratio numpy / velmora: {t_peer / t_ours:.2f}")


if __name__ == "__main__":
    main()
