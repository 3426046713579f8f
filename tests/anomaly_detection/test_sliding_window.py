"""The windowed anomaly estimators and blocks the composition-library operators wrap."""
import warnings

import numpy as np
import pytest

from velmora.anomaly_detection.estimators.marlo_ts.window_ad import SlidingEigen, SlidingNeighbor
from velmora.anomaly_detection.estimators.utils.prediction_types import PredictionTypes
from velmora.deps.marlo_ts.blocks.anomaly_detection import ProximityScorerAnomalyModel
from velmora.deps.marlo_ts.blocks.transformers import Flatten


@pytest.fixture
def wave():
    rng = np.random.default_rng(2)
    t = np.arange(300.0)
    return np.c_[np.sin(t / 9) + 0.05 * rng.normal(size=300), np.cos(t / 9), t]  # last column: time


def test_flatten_gives_the_complete_windows():
    X = np.arange(12.0).reshape(6, 2)
    out = Flatten(lookback_win=3).fit(X).transform(X)
    expected = np.lib.stride_tricks.sliding_window_view(X, 3, axis=0).transpose(0, 2, 1).reshape(4, 6)
    np.testing.assert_array_equal(out, expected)
    assert Flatten(lookback_win=7).transform(X).shape == (0, 14)


def test_proximity_scorer_leaves_a_training_row_out_of_its_own_score():
    X = np.array([[0.0], [1.0], [3.0]])
    model = ProximityScorerAnomalyModel().fit(X)
    np.testing.assert_array_equal(model.decision_function(X), [1.0, 1.0, 2.0])
    np.testing.assert_array_equal(model.decision_function(np.array([[1.5]])), [0.5])


def _training_scores(est, X):
    windows = est.steps_[0][1].transform(X[:, :2])
    return est.steps_[1][1].decision_function(windows)


@pytest.mark.parametrize("method, k", [("z-score", 3.0), ("iqr_label", 1.5)])
def test_thresholds_from_the_training_scores(wave, method, k):
    # lookback_win 50: too few windows to score them held out, so the model's own scores
    with pytest.warns(UserWarning, match="Fit on at least"):
        est = SlidingNeighbor(lookback_win=50, time_column=2, scoring_method=method, scoring_threshold=k).fit(wave)
    scores = _training_scores(est, wave)
    if method == "z-score":
        expected = scores.mean() + k * scores.std()
    else:
        q1, q3 = np.percentile(scores, [25, 75])
        expected = q3 + k * (q3 - q1)
    assert est.threshold_ == pytest.approx(expected)


@pytest.mark.parametrize("cls", [SlidingEigen, SlidingNeighbor])
def test_scores_per_row_and_prediction_types(wave, cls):
    est = cls(lookback_win=8, time_column=2).fit(wave[:200])
    new = wave[200:]
    sliding = est.anomaly_score(new)
    assert sliding.shape == (100,) and np.isfinite(sliding).all()  # history completes the first windows
    assert est.anomaly_score(new, PredictionTypes.Batch).shape == (93,)
    np.testing.assert_array_equal(est.anomaly_score(new, "recent"), sliding[-1:])
    train = wave[:200]
    est = cls(lookback_win=8, time_column=2).fit(train)
    own = est.anomaly_score(train)
    assert np.isnan(own[:7]).all() and np.isfinite(own[7:]).all()  # the training data itself takes no prefix
    again = est.anomaly_score(train.copy())  # equal rows in another object are new rows, each scored
    assert again.shape == (200,) and np.isfinite(again).all()
    assert set(np.unique(est.predict(new))) <= {-1, 1}
    with pytest.raises(ValueError):
        est.predict(None)
    with pytest.raises(ValueError):
        est.anomaly_score(new, "weekly")


def test_refusals(wave):
    from sklearn.exceptions import NotFittedError

    with pytest.raises(NotFittedError):
        SlidingEigen().predict(wave)
    with pytest.raises(ValueError, match="more rows"):
        SlidingEigen(lookback_win=300).fit(wave)
    with pytest.raises(ValueError, match="scoring_method"):
        SlidingEigen(lookback_win=5, scoring_method="median").fit(wave)


def _mssa():
    from velmora.deps.zarn.anomaly_detection.algorithms._detectors import Mssa
    return Mssa(window_size=150, rank=3)


@pytest.mark.parametrize("make", [SlidingEigen, _mssa], ids=["SlidingEigen", "Mssa"])
def test_principal_component_scores_of_a_long_series_never_hold_every_window(make):
    """SlidingEigen cut the series into every window of 150 rows at once, and the
    reconstruction of every window too (10^6 rows of 2 columns asked for 2.23 GiB, then
    failed); Mssa the same for its windows.  The components come from the windows' mean
    and covariance and the scores from blocks of windows: the memory numpy allocates stays
    far below the size of all windows (bench/window_memory.py)."""
    import tracemalloc

    from threadpoolctl import threadpool_limits

    rows = 40_000
    t = np.arange(rows, dtype=float)
    X = np.c_[np.sin(t / 30), np.cos(t / 47)] + 0.05 * np.random.default_rng(0).normal(size=(rows, 2))
    every_window = rows * 150 * 2 * 8  # bytes of all windows of 150 rows, 96 MB
    tracemalloc.start()
    try:
        with threadpool_limits(1):  # a 300 x 300 eigendecomposition, slow on many threads of a busy machine
            scores = make().fit(X).anomaly_score(X)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert np.isfinite(scores[149:]).all()
    assert peak < every_window / 3


def _noiseless(kind, rows):
    t = np.arange(rows, dtype=float)
    return {
        "sine": np.sin(2 * np.pi * t / 30),
        "daily sine": np.sin(2 * np.pi * t / 24),
        "sine, period 37.3": 3 + np.sin(2 * np.pi * t / 37.3),
        "square": np.where(t % 16 < 8, 5.0, 2.0),
        "two sines": 4 + np.sin(2 * np.pi * t / 12) + 0.5 * np.sin(2 * np.pi * t / 41),
        "triangle": np.abs((t % 20) - 10) / 10,
        "flat": np.full(rows, 3.6),
        "two columns": np.c_[np.sin(2 * np.pi * t / 19), 2 + np.cos(2 * np.pi * t / 19)],
    }[kind].reshape(rows, -1)


@pytest.mark.parametrize("kind", ["sine", "daily sine", "sine, period 37.3", "square", "two sines", "triangle", "flat",
                                  "two columns"])
@pytest.mark.parametrize("cls", [SlidingEigen, SlidingNeighbor])
def test_a_noiseless_pattern_continued_is_not_flagged(cls, kind):
    """Windows that repeat a noiseless pattern score at the rounding of double arithmetic,
    training windows and new ones alike: a threshold drawn from the training scores alone
    (about 1e-29) flagged 40% to 100% of a sine's clean continuation (SlidingEigen) and 6%
    to 90% (SlidingNeighbor)."""
    rows = 8 * cls().lookback_win
    X = _noiseless(kind, rows + 400)
    labels = cls().fit(X[:rows]).predict(X[rows:], prediction_type="sliding")
    assert np.mean(labels == -1) <= 0.02


@pytest.mark.parametrize("cls, kind", [(SlidingEigen, "sine"), (SlidingEigen, "flat"), (SlidingEigen, "two columns"),
                                       (SlidingNeighbor, "triangle"), (SlidingNeighbor, "flat"),
                                       (SlidingNeighbor, "two columns")])
def test_a_departure_from_a_noiseless_pattern_far_below_its_size_is_flagged(cls, kind):
    """The threshold kept above the rounding of the scores lies far below any departure that
    matters: one value off by 1e-4 of the pattern's range is flagged."""
    rows = 8 * cls().lookback_win
    X = _noiseless(kind, rows + 400)
    est = cls().fit(X[:rows])
    departed = X[rows:].copy()
    departed[200, 0] += 1e-4 * max(1.0, np.ptp(X[:, 0]))
    labels = est.predict(departed, prediction_type="sliding")
    assert labels[200] == -1 and np.mean(labels == -1) <= 0.02 + cls().lookback_win / 400


def _daily_cycle(rows, seed=11):
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    return (50 + 10 * np.sin(2 * np.pi * t / 24) + rng.normal(size=rows)).reshape(-1, 1)


@pytest.mark.parametrize("cls, lookback, rows, needed, largest", [
    (SlidingEigen, 150, 170, 1142, 23), (SlidingEigen, 150, 1141, 1142, 149), (SlidingNeighbor, 10, 30, 68, 5),
    # advised as "at most a seventh of the training rows", which warned on every metric
    (SlidingEigen, 107, 750, 811, 98),
])
def test_a_fit_on_too_few_windows_to_score_held_out_says_how_many_rows_it_needs(cls, lookback, rows, needed,
                                                                                largest):
    """SlidingEigen (lookback_win 150) fitted on 170 rows of a daily cycle with noise flagged
    every new row without a word: 21 windows that share all rows but one, scored by the model
    fitted on them, tell nothing of how new windows score.  The warning names both ways out,
    the rows needed and the largest lookback_win the rows allow, and each is enough."""
    X = _daily_cycle(needed)
    windows = rows - lookback + 1
    with pytest.warns(UserWarning, match=rf"fitted on {rows} rows, {windows} windows .* "
                                         rf"Fit on at least {needed} rows, or lower lookback_win to {largest} or less$"):
        cls(lookback_win=lookback).fit(X[:rows])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        cls(lookback_win=lookback).fit(X)
        cls(lookback_win=largest).fit(X[:rows])
    if largest + 1 < lookback:
        with pytest.warns(UserWarning, match=rf"or lower lookback_win to {largest} or less$"):
            cls(lookback_win=largest + 1).fit(X[:rows])


@pytest.mark.parametrize("rows", [40, 161, 750])
def test_a_lookback_of_an_eighth_of_the_training_rows_needs_no_more_rows(rows):
    """The guide's rule of thumb for the lookback, beside the warning's exact one."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        SlidingNeighbor(lookback_win=rows // 8).fit(_daily_cycle(rows))


@pytest.mark.parametrize("seed", [3, 4])
@pytest.mark.parametrize("metric", ["counts", "log-normal"])
def test_white_noise_around_a_daily_cycle_continued_is_not_flagged(metric, seed):
    """Principal components fitted on the training windows take in part of their noise, so
    the fitted model scores them lower than new windows: counts per 5 minutes (Poisson) with
    a daily rate, 1,152 training rows, had 20% to 40% of their clean continuation flagged
    with the threshold drawn from those scores.  It is drawn from the windows' scores by
    copies fitted without them."""
    rng = np.random.default_rng(seed)
    t = np.arange(6 * 288)
    day = np.sin(2 * np.pi * t / 288)
    values = rng.poisson(20 + 8 * day) if metric == "counts" else 120 * np.exp(0.2 * day + 0.15 * rng.normal(size=len(t)))
    X = np.asarray(values, dtype=float).reshape(-1, 1)
    labels = SlidingEigen().fit(X[:1200]).predict(X[1200:], prediction_type="sliding")
    assert np.mean(labels == -1) <= 0.03


@pytest.mark.parametrize("cls", ["SlidingEigen", "SlidingNeighbor"])
def test_an_estimator_fitted_before_the_training_scores_were_kept_says_a_new_setting_needs_a_fit(
        cls, unpickle_stored):
    """An estimator pickled while the threshold was drawn at fit (tests/pickles/stored: fitted
    with scoring_threshold 1) has no training scores to draw another from: it labels as it
    did, and a setting changed since is named in a warning, not ignored in silence."""
    import os
    import pickle

    stored = os.path.join(os.path.dirname(__file__), "..", "pickles", "stored",
                          f"velmora.anomaly_detection.estimators.marlo_ts.window_ad._sliding_window.{cls}-fitted.p4.pkl")
    with open(stored, "rb") as f:
        data = f.read()
    X = np.arange(48.0).reshape(12, 4) % 7
    unpickle_stored(data)  # its scikit-learn parts load with the version that pickled them
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        as_pickled = pickle.loads(data).predict(X)
    est = pickle.loads(data).set_params(scoring_threshold=20)
    with pytest.warns(UserWarning, match=r"fitted by an earlier version.*scoring_threshold 1 and stays; fit it again "
                                         r"for scoring_method 'otsu_label' and scoring_threshold 20"):
        np.testing.assert_array_equal(est.predict(X), as_pickled)
    with pytest.warns(UserWarning, match="fitted by an earlier version"):
        assert est.threshold_ == pickle.loads(data).threshold_
    again = pickle.loads(pickle.dumps(est))  # the setting it was drawn with goes along
    with pytest.warns(UserWarning, match="fitted by an earlier version"):
        again.predict(X)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        refitted = est.fit(np.arange(120.0).reshape(30, 4) % 11)  # a new fit keeps its scores
        assert refitted.threshold_ == type(est)(lookback_win=4, scoring_threshold=20).fit(
            np.arange(120.0).reshape(30, 4) % 11).threshold_
