"""What naming the rows of X in warnings costs a predict call.

    PYTHONPATH=. .venv/bin/python bench/row_names.py [--repeats N]

Generated data: an hourly metric (a time column and a value) for the band detector, five-
minute readings with a time column for SlidingNeighbor, a two-column frame indexed by text
labels for HotellingT2.  Each detector is fitted once; then one batch of 24 rows is labelled
two ways: a clean batch (no row left unscored: no warning, the common call), and the same
batch with two missing readings (the warning naming them; for SlidingNeighbor the refusal
naming the first).  Prints the least of --repeats calls in milliseconds (the machine is
shared: the least is the cost without another process in the way).  Run it on two builds to
compare them.
"""
import argparse
import warnings

import numpy as np
import pandas as pd

from _timing import best_of
from velmora.anomaly_detection.estimators.marlo_ts.window_ad import SlidingNeighbor
from velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_smoother import BandGuardSmoother
from velmora.deps.zarn.anomaly_detection.algorithms import HotellingT2

BATCH = 24


def wave(rng, n):
    return np.sin(np.arange(n) / 7) + 0.1 * rng.normal(size=n)


def cases(rng):
    hourly = pd.DataFrame({"time": pd.date_range("2024-03-01", periods=400, freq="h"),
                           "value": 10 + np.sin(np.arange(400) * 2 * np.pi / 24) + 0.3 * rng.normal(size=400)})
    band = BandGuardSmoother().fit(hourly[:336])
    readings = pd.DataFrame({"t": pd.date_range("2024-01-01", periods=400, freq="5min"), "v": wave(rng, 400)})
    neighbor = SlidingNeighbor(time_column=0).fit(readings[:300])
    labelled = pd.DataFrame(np.c_[wave(rng, 400), wave(rng, 400)], columns=["a", "b"],
                            index=[f"pump-{i}" for i in range(400)])
    hotelling = HotellingT2().fit(labelled[:300])
    return [("BandGuardSmoother", band, hourly[336:336 + BATCH], 1),
            ("SlidingNeighbor", neighbor, readings[300:300 + BATCH], 1),
            ("HotellingT2", hotelling, labelled[300:300 + BATCH], 0)]


def call(model, X):
    try:
        model.predict(X)
    except ValueError:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=30)
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    print(f"| detector | clean batch of {BATCH} rows | with two missing readings |")
    print("|---|---|---|")
    for name, model, clean, column in cases(rng):
        holed = clean.copy()
        holed.iloc[[5, 17], column] = np.nan
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            plain, _ = best_of(lambda: call(model, clean), args.repeats)
            named, _ = best_of(lambda: call(model, holed), args.repeats)
        print(f"| {name} | {plain * 1e3:.2f} ms | {named * 1e3:.2f} ms |")


if __name__ == "__main__":
    main()
