"""The composite anomaly workflows on generated sensors: what the checks of a chain with a
window step cost, and what a step setting given with set_params costs.

    PYTHONPATH=. .venv/bin/python bench/composite_chain.py [--rows N] [--columns N] [--repeat N]

Generated sensors (--columns of them, --rows rows, 1-second stamps as the index): a
ReconstructAD workflow (TSStandardScaler, Flatten of 10 rows, HotellingT2) is fitted on the
first half and scores the second half (anomaly_score, predict); a RelationshipAD workflow
(TSStandardScaler, GMMOutlier) the same; and a MarginPane (the window preset) scores and
labels after fit.  Prints the best of --repeat calls in milliseconds, and the milliseconds of
get_params(deep=True) and of set_params(m__n_components=2) on the RelationshipAD workflow.
"""
import argparse
import warnings

import numpy as np
import pandas as pd

from _timing import best_of
from velmora.anomaly_detection.estimators.marlo_ts.window_ad._margin_pane import MarginPane
from velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_mean_shift_stat import HotellingT2
from velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_mixture_flag import GMMOutlier
from velmora.deps.marlo_ts.blocks.transformers import Flatten, TSStandardScaler
from velmora.deps.marlo_ts.workflows.anomaly_detection.zarn_link_watch import RelationshipAD
from velmora.deps.marlo_ts.workflows.anomaly_detection.zarn_rebuild_watch import ReconstructAD


def sensors(rows, columns, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    base = np.sin(2 * np.pi * t / 600)
    data = {f"sensor{j}": (j + 1) * base + rng.normal(scale=0.2, size=rows) for j in range(columns)}
    return pd.DataFrame(data, index=pd.date_range("2026-01-01", periods=rows, freq="s"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=20000)
    parser.add_argument("--columns", type=int, default=8)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    X = sensors(args.rows, args.columns)
    train, new = X.iloc[: args.rows // 2], X.iloc[args.rows // 2:]
    chains = {
        "ReconstructAD (window step)": lambda: ReconstructAD(
            steps=[("s", TSStandardScaler()), ("w", Flatten(lookback_win=10)), ("m", HotellingT2())]),
        "RelationshipAD": lambda: RelationshipAD(
            steps=[("s", TSStandardScaler()), ("m", GMMOutlier(n_components=1, random_state=0))]),
    }
    print(f"{args.rows} rows x {args.columns} sensors; best of {args.repeat} (ms)")
    for name, make in chains.items():
        fit, fitted = best_of(lambda: make().fit(train), args.repeat)
        score, _ = best_of(lambda: fitted.anomaly_score(new), args.repeat)
        label, _ = best_of(lambda: fitted.predict(new), args.repeat)
        print(f"{name:30s} fit {fit * 1e3:9.1f}  anomaly_score {score * 1e3:8.1f}  predict {label * 1e3:8.1f}")
    pane = MarginPane().fit(train.iloc[:2000].to_numpy())
    score, _ = best_of(lambda: pane.anomaly_score(new.iloc[:2000].to_numpy()), args.repeat)
    label, _ = best_of(lambda: pane.predict(new.iloc[:2000].to_numpy()), args.repeat)
    print(f"{'MarginPane (2000 rows)':30s} {'':13s}  anomaly_score {score * 1e3:8.1f}  predict {label * 1e3:8.1f}")
    workflow = chains["RelationshipAD"]()
    params, _ = best_of(lambda: workflow.get_params(deep=True), 50)
    try:
        setting, _ = best_of(lambda: workflow.set_params(m__n_components=2), 50)
        shown = f"{setting * 1e3:.3f}"
    except ValueError:
        shown = "refused"
    print(f"RelationshipAD get_params(deep=True) {params * 1e3:.3f} ms, set_params(m__n_components=2) {shown} ms")


if __name__ == "__main__":
    main()
