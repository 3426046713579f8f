"""What a frame costs the anomaly estimators at predict, and what they do with its columns
in another order.

    PYTHONPATH=. .venv/bin/python bench/frame_door.py [--repeats N] [--seed N]

One generated pump run of bench/anomaly_sensors.py (eight sensors in mixed units, 1,150
rows, a valve fault among the new rows), each detector fitted on the first 400 rows of the
frame; the rest scored with `predict(rest, prediction_type="sliding")`.  Prints, per
detector: milliseconds of one predict given the frame and given the same rows as an array
(the least of --repeats: the machine is shared, and the least is the cost without another
process in the way), the share of rows flagged on the frame, and what the same rows with
the columns reversed give (the share flagged, or "refused" with the error's first line).
"""
import argparse
import warnings

import numpy as np

from _timing import best_of
from anomaly_sensors import TRAIN, detectors, pump_run
from velmora.anomaly_detection.estimators.marlo_ts.relationship_ad._tangle_web import TangleWeb


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=15)
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()
    frame, _ = pump_run(args.seed, "valve")
    train, rest = frame[:TRAIN], frame[TRAIN:]
    values, reversed_rest = rest.to_numpy(), rest[rest.columns[::-1]]
    print(f"{'detector':32} {'ms frame':>9} {'ms array':>9} {'flagged':>8}  columns reversed")
    for name, make in {**detectors(), "TangleWeb": TangleWeb}.items():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            est = make().fit(train)
        on_frame, labels = best_of(lambda: est.predict(rest, prediction_type="sliding"), args.repeats)
        on_array, _ = best_of(lambda: est.predict(values, prediction_type="sliding"), args.repeats)
        try:
            swapped = np.asarray(est.predict(reversed_rest, prediction_type="sliding"))
            swapped = f"{np.mean(swapped == -1):.0%} flagged"
        except ValueError as error:
            swapped = "refused: " + str(error).splitlines()[0][:60]
        flagged = np.mean(np.asarray(labels) == -1)
        print(f"{name:32} {1000 * on_frame:9.1f} {1000 * on_array:9.1f} {flagged:8.0%}  {swapped}")


if __name__ == "__main__":
    main()
