"""Times FrameAide.process_data on a 100,000-row, 20-column forecasting frame.

Three shapes of the same data: date-time timestamps with float values, ISO text
timestamps with float values (the usual frame read from CSV), and ISO text timestamps
with every value column held as text.  Prints the best of several runs for each.

Then the holdout against the rows kept: frames three times the row limit of their size
class, a holdout share of 0.2 and a user holdout of a fifth of the rows; the holdout's
share of the rows returned must be 0.2 and at most one third.

Last, ISO text stamps ending in 'Z' or '+00:00' at 10^5 and 10^6 rows against
pd.to_datetime on the same column (alone: `bench/frame_aide.py zoned`).

    PYTHONPATH=. .venv/bin/python bench/frame_aide.py [zoned]
"""
import sys
import time

import numpy as np
import pandas as pd

from velmora.utils.frame_aide import FrameAide
from _timing import best_of

ROWS = 100_000
VALUE_COLUMNS = 19
REPEATS = 5


def make_frame(text_timestamps, text_values):
    rng = np.random.default_rng(0)
    stamps = pd.date_range("2015-01-01", periods=ROWS, freq="min")
    frame = {"ts": stamps.strftime("%Y-%m-%d %H:%M:%S") if text_timestamps else stamps}
    for j in range(VALUE_COLUMNS):
        values = rng.normal(size=ROWS).round(6)
        frame[f"v{j}"] = values.astype(str).astype(object) if text_values else values
    # Shuffled rows, so the sort does real work.
    return pd.DataFrame(frame).sample(frac=1.0, random_state=0)


def best_time(template):
    best = float("inf")
    for _ in range(REPEATS):
        df = template.copy()
        warnings = []
        start = time.perf_counter()
        FrameAide.process_data(
            df=df,
            learning_type="forecasting",
            target_columns=["v0", "v1"],
            feature_columns=[f"v{j}" for j in range(2, VALUE_COLUMNS)],
            timestamp_column="ts",
            anomaly_label_column=None,
            holdout_size=0.2,
            user_holdout_df=None,
            tshirt_size="L",
            warn_msg=warnings,
        )
        best = min(best, time.perf_counter() - start)
    return best


def main():
    cases = [
        ("datetime64 timestamps, float values", False, False),
        ("ISO text timestamps, float values", True, False),
        ("ISO text timestamps, text values", True, True),
    ]
    print(f"FrameAide.process_data, {ROWS:,} rows x {VALUE_COLUMNS + 1} columns, best of {REPEATS}:")
    for label, text_ts, text_values in cases:
        seconds = best_time(make_frame(text_ts, text_values))
        print(f"  {label:40s} {seconds * 1000:8.1f} ms")


def holdout_shares():
    print("Holdout share of the rows returned (holdout_size 0.2; user holdout: a fifth of the rows given):")
    for size, limit in (("S", 5_000), ("M", 50_000)):
        rows = 3 * limit
        frame = pd.DataFrame({"ts": pd.date_range("2015-01-01", periods=rows, freq="min"),
                              "y": np.arange(rows, dtype=float)})
        out, _, holdout, *_ = FrameAide.process_data(frame.copy(), "forecasting", ["y"], ["y"], "ts", None, 0.2,
                                                     None, size, [])
        split = rows - rows // 5
        user_out, user_holdout, _, *_ = FrameAide.process_data(
            frame.iloc[:split].copy(), "forecasting", ["y"], ["y"], "ts", None, 0.2, frame.iloc[split:].copy(), size,
            [])
        print(f"  {rows:>9,} rows, class {size}: {len(out):,} kept, holdout {holdout:,} ({holdout / len(out):.2f});"
              f" user holdout {len(user_holdout):,} of {len(user_out):,} ({len(user_holdout) / len(user_out):.2f})")


def zoned_text_stamps(sizes=(100_000, 1_000_000)):
    """ISO text stamps ending in 'Z' or '+00:00' (JSON and log exports) against
    pd.to_datetime on the same column: process_data's time, best of a few runs (one at
    10^6 rows), and its ratio to pd.to_datetime's."""
    print("ISO text stamps with a UTC designator: FrameAide.process_data against pd.to_datetime:")
    for rows in sizes:
        repeat = 3 if rows <= 100_000 else 1
        stamps = pd.date_range("2015-01-01", periods=rows, freq="min")
        rng = np.random.default_rng(1)
        for designator in ("Z", "+00:00"):
            texts = pd.Series(stamps.strftime("%Y-%m-%dT%H:%M:%S") + designator)
            template = pd.DataFrame({"ts": texts, "y": rng.normal(size=rows), "x": rng.normal(size=rows)})
            parse_seconds, _ = best_of(lambda: pd.to_datetime(texts), repeat, collect=True)

            def run():
                return FrameAide.process_data(template.copy(), "forecasting", ["y"], ["x"], "ts", None, 0.2, None,
                                              "L", [])

            seconds, _ = best_of(run, repeat, collect=True)
            print(f"  {rows:>9,} rows, '{designator}': process_data {seconds:8.2f} s, pd.to_datetime "
                  f"{parse_seconds:6.2f} s, ratio {seconds / parse_seconds:5.1f}")


if __name__ == "__main__":
    if sys.argv[1:] == ["zoned"]:
        zoned_text_stamps()
    else:
        main()
        holdout_shares()
        zoned_text_stamps()
