"""What the bounds of a recursive forecast cost beside the direct forecaster's: predict_proba
of a FlattenAutoEnsembler fitted on sunspots (statsmodels' yearly data), recursive (pred_win 1,
multistep_prediction_win 6) and direct (pred_win 6), given the last lookback_win rows (one
window: the bounds of the forecast) and longer stretches (one window per row from lookback_win
on).  The recursive forecaster bounds the windows one after another (each later step reads its
own window's forecasts fed back), so its cost grows with the windows; the direct one bounds
them all in one call.

    PYTHONPATH=. .venv/bin/python bench/recursive_bounds.py
"""
import warnings

import numpy as np
from statsmodels.datasets import sunspots

from _timing import best_of
from velmora.zarn.estimators.time_series.models.lagwise_models import FlattenAutoEnsembler

LOOKBACK, STEPS = 12, 6


def main():
    warnings.simplefilter("ignore")
    y = sunspots.load_pandas().data["SUNACTIVITY"].to_numpy(float).reshape(-1, 1)
    settings = dict(n_jobs=1, n_estimators_for_pred_interval=5, total_execution_time=0.1,
                    execution_time_per_pipeline=0.05, n_leaders_for_ensemble=1)
    recursive = FlattenAutoEnsembler([0], [0], LOOKBACK, 1, multistep_prediction_strategy="recursive",
                                     multistep_prediction_win=STEPS, **settings).fit(y[:250])
    direct = FlattenAutoEnsembler([0], [0], LOOKBACK, STEPS, **settings).fit(y[:250])
    print(f"{'rows of X':>10} {'windows':>8} {'recursive s':>12} {'direct s':>10}")
    for rows in (LOOKBACK, LOOKBACK + 9, LOOKBACK + 49):
        X = y[250:250 + rows]
        t_rec, b = best_of(lambda: recursive.predict_proba(X), 3)
        t_dir, _ = best_of(lambda: direct.predict_proba(X), 3)
        print(f"{rows:>10} {b.shape[1]:>8} {t_rec:>12.4f} {t_dir:>10.4f}")


if __name__ == "__main__":
    main()
