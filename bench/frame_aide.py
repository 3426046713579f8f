"""Times FrameAide.process_data on a 100,000-row, 20-column forecasting frame.

Three shapes of the same data: date-time timestamps with float values, ISO text
timestamps with float values (the usual frame read from CSV), and ISO text timestamps
with every value column held as text.  Prints the best of several runs for each.

Then the holdout against the rows kept: frames three times the row limit of their size
class, a holdout share of 0.2 and a user holdout of a fifth of the rows; the holdout's
share of the rows returned must be 0.2 and at most one third.

    PYTHONPATH=. .venv/bin/python bench/frame_aide.py
"""
import time

import numpy as np
import pandas as pd

from velmora.utils.frame_aide import FrameAide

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


if __name__ == "__main__":
    main()
    holdout_shares()
