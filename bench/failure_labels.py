"""Failure prediction on run-to-failure engines: the prediction points and their failure
labels (generate_key_col + generate_failure_targets) against a plain pandas rendering of
the same rule, and a whole search (BreakdownForecastPipeline.execute) on N and 4N engines.

The engines: one reading a cycle (a cycle a day, as time stamps), 150 to 250 cycles each,
--sensors sensors; each engine fails at its last cycle, with one of three failure types.
The pandas rendering floors each reading's time to the interval, keeps one point per engine
and interval, and labels a point with the type of its engine's first failure in
(point, point + window], else "none"; the labels are checked equal before timing.  The
search has one feature step (the readings and their five-cycle means) and a balanced
decision tree of depth 4, folds grouped by engine (3), scored by balanced accuracy.  The table
gives milliseconds (best of --repeat) and, for the search, the 4N / N ratio of the time
per engine (1.0: linear in the engines).

    PYTHONPATH=. .venv/bin/python bench/failure_labels.py [--engines 100] [--repeat 5]
"""
import argparse

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.tree import DecisionTreeClassifier

from _timing import best_of
from velmora.deps.zarn.failure_prediction.preprocessing import generate_failure_targets, generate_key_col
from velmora.deps.zarn.pipeline.breakdown_forecast import BreakdownForecastPipeline


def engines(n, sensors, seed=0):
    rng = np.random.default_rng(seed)
    start = pd.Timestamp("2000-01-01")
    frames, failures = [], []
    for unit in range(1, n + 1):
        life = int(rng.integers(150, 251))
        when = start + pd.to_timedelta(np.arange(1, life + 1), unit="D")
        wear = np.clip(np.arange(life) - (life - 15), 0, None)[:, None] * 0.3
        values = rng.normal(size=(life, sensors)) + wear
        frame = pd.DataFrame(values, columns=[f"s{i}" for i in range(sensors)])
        frame.insert(0, "time", when)
        frame.insert(0, "unit", unit)
        frames.append(frame)
        failures.append((unit, when[-1], ["HPC", "fan", "seal"][unit % 3]))
    return pd.concat(frames, ignore_index=True), pd.DataFrame(failures, columns=["unit", "failed_at", "kind"])


def pandas_labels(sensors, failures, interval, window):
    keys = (pd.DataFrame({"asset_id": sensors["unit"].to_numpy(), "datetime": sensors["time"].dt.floor(interval)})
            .drop_duplicates().sort_values(["asset_id", "datetime"]).reset_index(drop=True))
    pairs = keys.merge(failures.rename(columns={"unit": "asset_id"}), on="asset_id")
    span = pd.Timedelta(window)
    pairs = pairs[(pairs.failed_at > pairs.datetime) & (pairs.failed_at <= pairs.datetime + span)]
    first = pairs.sort_values("failed_at", kind="stable").drop_duplicates(["asset_id", "datetime"])
    out = keys.merge(first[["asset_id", "datetime", "kind"]], on=["asset_id", "datetime"], how="left")
    return out.assign(target_label=out.kind.fillna("none").astype(str))[["asset_id", "datetime", "target_label"]]


def our_labels(sensors, failures, interval, window):
    keys = generate_key_col(sensors, "time", "unit", interval)
    return generate_failure_targets(failures, keys, window, "unit", "failed_at", "kind")


class RollingMeans(BaseEstimator, TransformerMixin):
    def __init__(self, asset_id_column=None, sensor_feature_columns=None, sensor_datetime_column=None,
                 sensor_datetime_format=None):
        self.asset_id_column = asset_id_column
        self.sensor_feature_columns = sensor_feature_columns
        self.sensor_datetime_column = sensor_datetime_column
        self.sensor_datetime_format = sensor_datetime_format

    def _update_param(self, name, value):
        setattr(self, name, value)

    def fit_transform(self, X, y=None):
        cols = list(self.sensor_feature_columns)
        rolled = X.groupby(self.asset_id_column)[cols].transform(lambda c: c.rolling(5, min_periods=1).mean())
        self.names_ = ["asset_id", "datetime"] + cols + [c + "_mean" for c in cols]
        keys = X[[self.asset_id_column, self.sensor_datetime_column]]
        return pd.concat([keys, X[cols], rolled.add_suffix("_mean")], axis=1).to_numpy(dtype=object)

    def get_feature_names(self):
        return list(self.names_)


def search(sensors, failures, names):
    text = sensors.assign(time=sensors.time.dt.strftime("%Y-%m-%d %H:%M:%S"))
    bfp = BreakdownForecastPipeline("unit", names, "kind", "time", "failed_at", "10D", "%Y-%m-%d %H:%M:%S",
                                    "%Y-%m-%d %H:%M:%S", "1D")
    bfp.set_stages([[("rolling", RollingMeans())]],
                   [("tree", DecisionTreeClassifier(max_depth=4, class_weight="balanced", random_state=0))])
    bfp.set_cross_validation("asset", 3)
    if hasattr(bfp, "set_scoring"):
        bfp.set_scoring("balanced_accuracy")
    return lambda: bfp.execute(text, failures)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--engines", type=int, default=100)
    parser.add_argument("--sensors", type=int, default=8)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    print(f"{'task':<44}{'engines':>8}{'rows':>9}{'ms':>10}{'ratio':>8}")
    per_engine = {}
    for n in (args.engines, 4 * args.engines):
        sensors, failures = engines(n, args.sensors)
        for interval, window in (("1D", "10D"), ("7D", "30D")):
            ours = our_labels(sensors, failures, interval, window)
            pd.testing.assert_frame_equal(ours, pandas_labels(sensors, failures, interval, window))
            for label, fn in ((f"labels, velmora ({interval}, {window})", our_labels),
                              (f"labels, pandas rendering ({interval}, {window})", pandas_labels)):
                t, _ = best_of(lambda: fn(sensors, failures, interval, window), args.repeat)
                print(f"{label:<44}{n:>8}{len(sensors):>9}{t * 1e3:>10.1f}")
        names = [c for c in sensors.columns if c.startswith("s")]
        t, _ = best_of(search(sensors, failures, names), max(1, args.repeat // 2))
        per_engine[n] = t / n
        ratio = f"{per_engine[n] / per_engine[args.engines]:.2f}"
        print(f"{'search, one pair, 3 folds by engine':<44}{n:>8}{len(sensors):>9}{t * 1e3:>10.1f}{ratio:>8}")


if __name__ == "__main__":
    main()
