"""A pattern that recurs among the training rows: how many clean new rows each detector flags
as scoring_threshold rises.

    PYTHONPATH=. .venv/bin/python bench/anomaly_recurring_step.py [--train N] [--rows N] [--seed N]

The series: 5-minute rows of a level of 20 by night and 80 by day (288 rows a day) with
noise of sd 2, no anomaly.  Each detector is fitted on the first --train rows (600: two
days, so that both steps appear twice) and labels the rest (`prediction_type="sliding"`).
Prints, per detector and setting, the new rows flagged and the threshold (for the presets
the one `anomaly_score(..., return_threshold=True)` gives, for the windowed estimators
`threshold_`), and the largest score of a new row.
"""
import argparse
import warnings

import numpy as np


def step_series(rows, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    return (np.where(t % 288 < 144, 20.0, 80.0) + rng.normal(scale=2.0, size=rows)).reshape(-1, 1)


def detectors():
    from sklearn.ensemble import RandomForestRegressor

    from velmora.anomaly_detection.estimators.marlo_ts.pred_ad._grove_vote import GroveVote
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._margin_pane import MarginPane
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._sliding_window import SlidingEigen, SlidingNeighbor
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._solitude_scan import SolitudeScan
    from velmora.deps.marlo_ts.blocks.transformers import Flatten

    def grove(k):
        forest = RandomForestRegressor(n_estimators=20, random_state=0)
        return GroveVote([("flatten", Flatten()), ("forest", forest)], scoring_threshold=k)

    return {
        "MarginPane": (lambda k: MarginPane(scoring_threshold=k), (2, 6, 20, 100)),
        "SolitudeScan": (lambda k: SolitudeScan(scoring_threshold=k), (2, 6, 20, 100)),
        "GroveVote (a forest of 20 trees)": (grove, (10, 20, 40, 100)),
        "SlidingEigen(lookback_win=10)": (lambda k: SlidingEigen(lookback_win=10, scoring_threshold=k), (2, 6, 20)),
        "SlidingNeighbor": (lambda k: SlidingNeighbor(scoring_threshold=k), (2, 6, 20)),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--train", type=int, default=600)
    parser.add_argument("--rows", type=int, default=1728)
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    X = step_series(args.rows, args.seed)
    train, new = X[:args.train], X[args.train:]
    print(f"daily step 20 -> 80, {args.train} training rows, {len(new)} new clean rows\n")
    print("| detector | scoring_threshold: new rows flagged (threshold) | largest new score |")
    print("|---|---|---|")
    for name, (make, settings) in detectors().items():
        cells, top = [], np.nan
        for k in settings:
            model = make(k).fit(train)
            labels = np.asarray(model.predict(new, prediction_type="sliding"))
            if hasattr(model, "threshold_"):
                threshold = float(model.threshold_)
                top = float(np.nanmax(model.anomaly_score(new, prediction_type="sliding")))
            else:
                scores, thresholds = model.anomaly_score(new, return_threshold=True, prediction_type="sliding")
                threshold, top = float(np.asarray(thresholds)[-1]), float(np.nanmax(scores))
            cells.append(f"{k}: {int(np.sum(labels == -1))} ({threshold:.3g})")
        print(f"| `{name}` | {', '.join(cells)} | {top:.3g} |", flush=True)


if __name__ == "__main__":
    main()
