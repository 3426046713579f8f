"""The relationship family on a sensor rig: how well each estimator's scores rank faulty rows
above clean ones (area under the ROC curve), scored as a stream would be, and whether a
row's score depends on the rows scored with it.

    OMP_NUM_THREADS=1 PYTHONPATH=. .venv/bin/python bench/anomaly_relationship.py [--runs N] [--seed N]

The data: runs of eight sensors driven by three shared factors (each sensor also wanders on
its own, autoregressive noise 0.6), 1,150 rows per run; the first 400 rows train (clean),
one fault of 330 to 420 rows starts 100 to 250 rows after them: a level shift of two or
three sensors by 1.5 to 3 of their standard deviations (a valve, a worn bearing, a heater).
Each estimator of `get_relationshipad_anomaly_estimator` is fitted on the 400 rows with
"iid" scoring and scores the other 750 rows (`prediction_type="sliding"`):

- "raw AUC": of `raw_anomaly_score` against the fault labels;
- "statistic AUC": of `anomaly_score` (the "iid" statistic);
- "batch effect": the largest change of a row's raw score between scoring the 750 rows
  together and scoring the first 100 alone (0 when the score depends on the row and the
  training rows only).

Prints one markdown table, the mean over the runs.
"""
import argparse
import time
import warnings

import numpy as np
from sklearn.metrics import roc_auc_score


def rig_run(seed):
    rng = np.random.default_rng(seed)
    n = 1150
    factors = rng.normal(size=(n, 3))
    loads = rng.normal(size=(3, 8))
    own = np.zeros((n, 8))
    noise = rng.normal(size=(n, 8))
    for t in range(1, n):
        own[t] = 0.6 * own[t - 1] + noise[t]
    X = factors @ loads + 0.5 * own
    sd = X[:400].std(axis=0)
    start = 400 + rng.integers(100, 251)
    length = rng.integers(330, 421)
    stop = min(n, start + length)
    moved = rng.choice(8, size=rng.integers(2, 4), replace=False)
    X[start:stop, moved] += rng.uniform(1.5, 3.0, size=len(moved)) * sd[moved]
    labels = np.zeros(n, dtype=int)
    labels[start:stop] = 1
    scale = np.array([0.03, 0.03, 2, 1, 70, 28, 230, 30])
    return X * scale / sd + scale * 10, labels


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=6)
    parser.add_argument("--seed", type=int, default=200)
    args = parser.parse_args()
    from velmora.deps.zarn.time_series.utils.relationshipad_pipeline_collection import (
        get_relationshipad_anomaly_estimator,
    )

    rows = []
    for estimator in ["Covariance", "GMM_L0", "GMM_L1", "MachineTranslation"]:
        raw_auc, stat_auc, effect, seconds = [], [], [], []
        for run in range(args.runs):
            X, labels = rig_run(args.seed + run)
            started = time.perf_counter()
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                model = get_relationshipad_anomaly_estimator(
                    feature_columns=list(range(8)), anomaly_estimator=estimator, lookback_win=10,
                    scoring_method="iid", scoring_threshold=10)
                model.fit(X[:400])
                raw = model.raw_anomaly_score(X[400:], prediction_type="sliding")
                stat = model.anomaly_score(X[400:], prediction_type="sliding")[-len(raw):]
                alone = model.raw_anomaly_score(X[400:500], prediction_type="sliding")
            seconds.append(time.perf_counter() - started)
            y = labels[400:]
            raw_auc.append(roc_auc_score(y, raw))
            stat_auc.append(roc_auc_score(y, stat))
            effect.append(float(np.max(np.abs(alone - raw[:100]))))
        rows.append((estimator, np.mean(raw_auc), np.mean(stat_auc), np.max(effect), np.mean(seconds)))
    print(f"{args.runs} runs of 1150 rows, 400 training, 8 sensors, lookback 10\n")
    print("| estimator | raw AUC | statistic AUC | batch effect (largest) | seconds a run |")
    print("|---|---|---|---|---|")
    for name, r, s, e, t in rows:
        print(f"| {name} | {r:.3f} | {s:.3f} | {e:.3g} | {t:.1f} |")


if __name__ == "__main__":
    main()
