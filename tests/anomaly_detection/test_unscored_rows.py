"""A row a detector cannot score (score NaN: no window ends at it, X holds NaN in it, the
model gives it no score) keeps its one label, 1, but never in silence: predict warns, naming
the row by position and why, and a caller who must judge every row turns that warning into
an error."""
import re
import warnings

import numpy as np
import pytest
from sklearn.base import BaseEstimator

from velmora.anomaly_detection.estimators.marlo_ts.window_ad import SlidingEigen, SlidingNeighbor
from velmora.deps.marlo_ts.blocks.transformers import Flatten
from velmora.deps.zarn.anomaly_detection.algorithms import HotellingT2
from velmora.deps.zarn.anomaly_detection.algorithms.proximity_scorer import ProximityScorerAnomalyModel
from velmora.deps.zarn.time_series.pipeline._composite_ad import DeepAD
from velmora.deps.zarn.time_series.pipeline._anomaly_pipelines import WindowAD


class BlindAbove(BaseEstimator):
    """An anomaly model that gives no score (NaN) to a window whose last value is above
    `limit`, and the window's last value otherwise."""

    def __init__(self, limit=1.5):
        self.limit = limit

    def fit(self, X, y=None):
        self.fitted_ = True
        return self

    def anomaly_score(self, X):
        last = np.asarray(X, dtype=float)[:, -1]
        return np.where(last > self.limit, np.nan, last)


def series(seed, n):
    rng = np.random.default_rng(seed)
    return (np.sin(np.arange(n) / 7) + 0.1 * rng.normal(size=n)).reshape(-1, 1)


def with_nan(X, rows):
    X = X.copy()
    X[rows, 0] = np.nan
    return X


def pipeline_with_a_blind_model(seed):
    train, new = series(seed, 300), series(seed + 1, 60)
    new[[5, 6, 40], 0] = 3.0
    steps = [("flatten", Flatten()), ("model", BlindAbove())]
    return WindowAD(steps=steps, lookback_win=4).fit(train), new, [5, 6, 40], "the model gave it no score", \
        {"prediction_type": "sliding"}


# (a fitted detector, X, the rows of X without a score, why, predict's other arguments)
CASES = {
    "SlidingNeighbor, no rows kept": lambda seed: (
        SlidingNeighbor(store_lookback_history=False).fit(series(seed, 300)), series(seed + 1, 40),
        list(range(9)), "no window of lookback_win 10 rows ends at it", {}),
    "SlidingEigen, no rows kept": lambda seed: (
        SlidingEigen(lookback_win=20, store_lookback_history=False).fit(series(seed, 400)), series(seed + 1, 60),
        list(range(19)), "no window of lookback_win 20 rows ends at it", {}),
    "HotellingT2, NaN in X": lambda seed: (
        HotellingT2().fit(np.c_[series(seed, 200), series(seed + 5, 200)]),
        with_nan(np.c_[series(seed + 1, 30), series(seed + 6, 30)], [3, 17]), [3, 17], "X holds NaN in it", {}),
    "WindowAD, a model giving no score": pipeline_with_a_blind_model,
    # training rows one apart: every training score ln(1) = 0, so a new row one from the
    # nearest has z = 0 / 0, which the member's z-score rule labels NaN
    "DeepAD, a member giving no label": lambda seed: (
        DeepAD(steps=[ProximityScorerAnomalyModel(n_neighbors=1)]).fit(np.arange(20.0 + seed).reshape(-1, 1)),
        np.array([[-1.0], [50.0], [3.0], [20.0 + seed]]), [0, 3], "a member gave it no label (NaN)", {}),
}


@pytest.mark.parametrize("seed", [0, 4])
@pytest.mark.parametrize("case", list(CASES))
def test_a_row_without_a_score_is_labelled_normal_only_with_a_word(case, seed):
    """Each of these labelled such rows 1 (normal) without a word."""
    model, X, unscored, why, kwargs = CASES[case](seed)
    with pytest.warns(UserWarning, match="could not be scored") as record:
        labels = model.predict(X, **kwargs)
    message = " ".join(str(w.message) for w in record if "could not be scored" in str(w.message))
    assert len(labels) == len(X) and set(np.unique(labels)) <= {-1, 1}
    assert (labels[unscored] == 1).all()
    assert f"{len(unscored)} of {len(X)} rows could not be scored" in message
    first, last = unscored[0], unscored[-1]
    named = f"row {first}" if len(unscored) == 1 else (f"rows {first}-{last}" if last - first + 1 == len(unscored)
                                                         else f"rows {first}")
    assert named in message and why in message, message
    with warnings.catch_warnings():
        warnings.filterwarnings("error", message=".*could not be scored")
        with pytest.raises(UserWarning, match=re.escape(named)):
            model.predict(X, **kwargs)
