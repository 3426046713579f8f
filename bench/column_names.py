"""What reading a frame by the names its fit saw costs: TSMinMaxScaler.transform and
LeanLagger.transform of 200 rows, W columns, as an array (by an estimator fitted on the
array: an array after a fit on the frame is read with a warning) and as a frame with the
fitted names (the check passes), and the refusal of the same frame with its columns reversed,
for W = 10 .. 10,000.  The check compares two lists of W names: its cost should grow
linearly with W (the frame/array gap per column stays flat) and be small beside the
transform itself.

    PYTHONPATH=. .venv/bin/python bench/column_names.py
"""
import numpy as np
import pandas as pd

from _timing import best_of
from velmora.deps.zarn.preprocessing.transformer import TSMinMaxScaler
from velmora.sklearn.lean_laggers import LeanLagger

ROWS = 200
WIDTHS = (10, 100, 1_000, 10_000)


def refused(est, frame):
    try:
        est.transform(frame)
    except ValueError:
        return True
    return False


def main():
    print(f"transform of {ROWS} rows, best of 20 (ms); gap = frame - array, per 1,000 columns")
    print(f"{'estimator':<16}{'columns':>8}{'array':>10}{'frame':>10}{'gap/1k':>10}{'refusal':>10}")
    for make in (TSMinMaxScaler, lambda: LeanLagger(lookback_window=2)):
        for width in WIDTHS:
            X = np.random.default_rng(0).normal(size=(ROWS, width))
            frame = pd.DataFrame(X, columns=[f"sensor_{j}" for j in range(width)])
            est, on_array = make().fit(frame), make().fit(X)
            name = type(est).__name__
            array_s, _ = best_of(lambda: on_array.transform(X), 20)
            frame_s, _ = best_of(lambda: est.transform(frame), 20)
            reversed_frame = frame[frame.columns[::-1]]
            refusal_s, ok = best_of(lambda: refused(est, reversed_frame), 20)
            assert ok
            gap = (frame_s - array_s) * 1e3 / width * 1_000
            print(f"{name:<16}{width:>8}{array_s * 1e3:>10.3f}{frame_s * 1e3:>10.3f}{gap:>10.3f}"
                  f"{refusal_s * 1e3:>10.3f}")


if __name__ == "__main__":
    main()
