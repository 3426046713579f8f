"""What a frame costs the anomaly estimators at predict, and what they do with its columns
in another order.

    PYTHONPATH=. .venv/bin/python bench/frame_door.py [--rows N] [--repeats N] [--seed N]

Eight sensors in mixed units (1,100 rows at one reading a second by default), each detector
fitted on the first 400 rows of a frame; the rest scored with `predict(rest,
prediction_type="sliding")`.  Prints, per detector: milliseconds of one predict given the
frame and given the same rows as an array (the least of --repeats: the machine is shared, and the least is the cost without
another process in the way), the share of rows flagged
on the frame, and what the same rows with the columns reversed give (the share flagged, or
"refused" with the error's first line).
"""
import argparse
import time
import warnings

import numpy as np
import pandas as pd

from velmora.anomaly_detection.estimators.marlo_ts.pred_ad._grove_vote import GroveVote
from velmora.anomaly_detection.estimators.marlo_ts.relationship_ad._tangle_web import TangleWeb
from velmora.anomaly_detection.estimators.marlo_ts.window_ad import SlidingEigen, SlidingNeighbor
from velmora.anomaly_detection.estimators.marlo_ts.window_ad._margin_pane import MarginPane
from velmora.anomaly_detection.estimators.marlo_ts.window_ad._solitude_scan import SolitudeScan

DETECTORS = {
    "MarginPane": MarginPane,
    "SolitudeScan": SolitudeScan,
    "GroveVote": GroveVote,
    "TangleWeb": TangleWeb,
    "SlidingEigen(lookback_win=50)": lambda: SlidingEigen(lookback_win=50),
    "SlidingNeighbor": SlidingNeighbor,
}


def sensors(rows, seed):
    """Eight sensors of a pump: slow cycles with noise, in units from volts to g."""
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    scale = np.array([230.0, 5.0, 0.03, 60.0, 1.5, 3000.0, 40.0, 0.8])
    phase = rng.uniform(0, 2 * np.pi, 8)
    period = rng.uniform(30, 200, 8)
    values = scale * (1 + 0.1 * np.sin(2 * np.pi * t[:, None] / period + phase)) + \
        scale * 0.02 * rng.normal(size=(rows, 8))
    names = ["Voltage", "Current", "Vibration", "Temperature", "Pressure", "Speed", "Flow", "Torque"]
    return pd.DataFrame(values, columns=names)


def median_ms(call, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append((time.perf_counter() - start) * 1000)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1100)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()
    frame = sensors(args.rows, args.seed)
    train, rest = frame[:400], frame[400:]
    reversed_rest = rest[rest.columns[::-1]]
    print(f"{'detector':32} {'ms frame':>9} {'ms array':>9} {'flagged':>8}  columns reversed")
    for name, make in DETECTORS.items():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            est = make().fit(train)
        on_frame = median_ms(lambda: est.predict(rest, prediction_type="sliding"), args.repeats)
        values = rest.to_numpy()
        on_array = median_ms(lambda: est.predict(values, prediction_type="sliding"), args.repeats)
        flagged = np.mean(np.asarray(est.predict(rest, prediction_type="sliding")) == -1)
        try:
            swapped = f"{np.mean(np.asarray(est.predict(reversed_rest, prediction_type='sliding')) == -1):.0%} flagged"
        except ValueError as error:
            swapped = "refused: " + str(error).splitlines()[0][:60]
        print(f"{name:32} {on_frame:9.1f} {on_array:9.1f} {flagged:8.0%}  {swapped}")


if __name__ == "__main__":
    main()
