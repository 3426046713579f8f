"""Lookback ranking: lag-frame scoring and ordering by mean rank."""
import math
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestRegressor
from sklearn.feature_selection import f_regression, mutual_info_regression
from sklearn.model_selection import cross_val_score

from velmora.deps.zarn.utils import period_probe as pp


def _seasonal(n, period=12, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return np.sin(2 * np.pi * t / period) + 0.2 * rng.standard_normal(n)


def _reference_frame(ts, lookback, step_ahead=1):
    # The lag frame built column by column with pandas.
    df = pd.DataFrame({"signal": ts})
    names = ["signal"]
    for lag in range(1, lookback):
        names.append("signal_" + str(lag))
        df["signal_" + str(lag)] = df["signal"].shift(lag)
    df["y"] = df["signal"].shift(-1 * step_ahead)
    df = df.dropna()
    if len(df) > 3000:
        df = df.sample(n=3000, random_state=1)
    return df[names].values, df["y"].values


# ---------------------------------------------------------------- lookback_feature_importance

@pytest.mark.parametrize("n, lookback", [(120, 4), (3500, 3)])
def test_lookback_feature_importance_matches_a_pandas_lag_frame(n, lookback):
    ts = _seasonal(n)
    ts[7] = np.nan  # rows whose lags reach a missing value are dropped
    X, y = _reference_frame(ts, lookback)
    expected_f = np.max(f_regression(X, y, force_finite=False)[0])
    expected_mi = np.max(mutual_info_regression(X, y, random_state=0))
    forest = RandomForestRegressor(n_estimators=20, max_depth=4, random_state=0)
    expected_rf = np.mean(cross_val_score(forest, X, y, cv=5, scoring="neg_mean_absolute_error"))
    got = pp.lookback_feature_importance(ts, lookback=lookback)
    assert got[3:] == [1, lookback]
    np.testing.assert_allclose(got[:3], [expected_f, expected_mi, expected_rf], rtol=1e-10)


@pytest.mark.parametrize("lookback, features", [(1, 1), (0, 1), (-3, 1), (3, 3)])
def test_lookback_feature_importance_feature_count(monkeypatch, lookback, features):
    seen = {}

    def fake_f(X, y, force_finite):
        seen["shape"] = X.shape
        seen["force_finite"] = force_finite
        seen["first_row"] = X[0].tolist()
        seen["y0"] = y[0]
        return np.ones(X.shape[1]), np.zeros(X.shape[1])

    monkeypatch.setattr(pp, "f_regression", fake_f)
    ts = np.arange(10.0, 30.0)
    pp.lookback_feature_importance(ts, lookback=lookback)
    assert seen["shape"] == (20 - features, features)
    assert seen["force_finite"] is False
    # Features in order: the value, then 1, 2, ... steps back; the target one step on.
    assert seen["first_row"] == [10.0 + features - 1 - k for k in range(features)]
    assert seen["y0"] == 10.0 + features


def test_lookback_feature_importance_step_ahead(monkeypatch):
    seen = {}
    monkeypatch.setattr(pp, "f_regression", lambda X, y, force_finite: seen.setdefault("y", y) and (np.ones(1), np.ones(1)))
    pp.lookback_feature_importance(np.arange(20.0), lookback=1, step_ahead=3)
    np.testing.assert_array_equal(seen["y"], np.arange(3.0, 20.0))


def test_lookback_feature_importance_short_series_scores_nan():
    # 7 values and a window of 4 leave 3 rows: too few for five folds.  Every score
    # fails in the ordinary way and becomes NaN, so the candidate is dropped later.
    rec = pp.lookback_feature_importance(np.arange(7.0) ** 2, lookback=4)
    assert math.isnan(rec[2])
    assert rec[3:] == [1, 4]


def test_lookback_feature_importance_degenerate_f_test():
    # A constant lag column has no F statistic: NaN, not a made-up 0.
    rec = pp.lookback_feature_importance(np.full(50, 3.0), lookback=2)
    assert math.isnan(rec[0])


def test_lookback_feature_importance_samples_the_same_rows_each_time():
    ts = _seasonal(10000, seed=2)
    assert pp.lookback_feature_importance(ts, lookback=2) == pp.lookback_feature_importance(ts, lookback=2)


def test_lookback_feature_importance_refuses_fractional_windows():
    with pytest.raises(TypeError):
        pp.lookback_feature_importance(np.arange(30.0), lookback=2.5)


def test_scorer_pickles_by_reference():
    f = pickle.loads(pickle.dumps(pp.lookback_feature_importance))
    assert f is pp.lookback_feature_importance


# ---------------------------------------------------------------- order_lookback

def _fake_scores(table):
    def score(ts, lookback=1, step_ahead=1):
        f, mi, rf = table[lookback]
        return [f, mi, rf, step_ahead, lookback]

    return score


def test_order_lookback_rank_average_example(monkeypatch):
    monkeypatch.setattr(pp, "lookback_feature_importance", _fake_scores({5: (10, 0.3, -5), 6: (20, 0.2, -4), 7: (30, 0.1, -3)}))
    got = pp.order_lookback(np.zeros((20, 1)), 0, [5, 6, 7], n_jobs=1)
    assert got == [7, 6, 5]
    assert all(type(v) is int for v in got)  # Python ints, as given, not numpy scalars


@pytest.mark.parametrize("opt_order", [False, True])
def test_recommend_lookback_gives_python_ints_ranked_or_not(opt_order):
    rng = np.random.default_rng(5)
    X = np.c_[np.sin(np.arange(240) / 4.0) + rng.normal(0, 0.1, 240)]
    got = pp.recommend_lookback(X, 0, opt_order=opt_order, n_jobs=1)
    assert got and all(type(v) is int for v in got), [type(v) for v in got]


def test_order_lookback_drops_non_finite_rows(monkeypatch):
    table = {5: (10, 0.3, -5), 6: (np.inf, 0.2, -4), 7: (30, np.nan, -3), 8: (1, 0.5, -1)}
    monkeypatch.setattr(pp, "lookback_feature_importance", _fake_scores(table))
    assert pp.order_lookback(np.zeros((20, 1)), 0, [5, 6, 7, 8], n_jobs=1) == [8, 5]


def test_order_lookback_all_rows_dropped_returns_candidates_unranked(monkeypatch):
    table = {9: (np.nan, 0.3, -5), 4: (-np.inf, 0.2, -4), 800: (1.0, 0.1, np.nan)}
    monkeypatch.setattr(pp, "lookback_feature_importance", _fake_scores(table))
    assert pp.order_lookback(np.zeros((20, 1)), 0, [9, 4, 900, 800], n_jobs=1) == [9, 4, 800]


def test_order_lookback_caps_at_800_before_scoring(monkeypatch):
    scored = []

    def score(ts, lookback=1, step_ahead=1):
        scored.append(lookback)
        return [1.0, 1.0, 1.0, step_ahead, lookback]

    monkeypatch.setattr(pp, "lookback_feature_importance", score)
    pp.order_lookback(np.zeros((20, 2)), 1, [12, 900, 800], n_jobs=1)
    assert scored == [12, 800]


def test_order_lookback_nothing_below_cap_runs_no_task(monkeypatch):
    monkeypatch.setattr(pp, "Parallel", lambda **kw: pytest.fail("no task may run"))
    assert pp.order_lookback(np.zeros((3, 1)), 5, [801, 1000]) == []


def test_order_lookback_equal_scores_share_ranks(monkeypatch):
    # Equal lowest F scores share rank 1.5; MI and forest break the order.
    table = {2: (1.0, 0.1, -3), 3: (1.0, 0.3, -2), 4: (5.0, 0.2, -1)}
    monkeypatch.setattr(pp, "lookback_feature_importance", _fake_scores(table))
    # averages: 2 -> (1.5+1+1)/3, 3 -> (1.5+3+2)/3, 4 -> (3+2+3)/3
    assert pp.order_lookback(np.zeros((20, 1)), 0, [2, 3, 4], n_jobs=1) == [4, 3, 2]


@pytest.mark.parametrize("cpus, n_jobs, workers", [(1, -1, 1), (8, -1, 7), (8, 0, 1), (8, -2, 1), (8, 4, 4), (2, 16, 16)])
def test_order_lookback_worker_count(monkeypatch, cpus, n_jobs, workers):
    seen = {}

    class FakeParallel:
        def __init__(self, n_jobs):
            seen["n_jobs"] = n_jobs

        def __call__(self, tasks):
            return [f(*a, **k) for f, a, k in tasks]

    monkeypatch.setattr(pp, "cpu_count", lambda: cpus)
    monkeypatch.setattr(pp, "Parallel", FakeParallel)
    monkeypatch.setattr(pp, "lookback_feature_importance", _fake_scores({3: (1, 1, 1)}))
    pp.order_lookback(np.zeros((20, 1)), 0, [3], n_jobs=n_jobs)
    assert seen["n_jobs"] == workers


def test_order_lookback_keeps_caller_arguments():
    X = np.column_stack([np.arange(80.0), _seasonal(80)])
    X_before = X.copy()
    candidates = [12, 3, 900]
    pp.order_lookback(X, 1, candidates, n_jobs=1)
    assert candidates == [12, 3, 900]
    np.testing.assert_array_equal(X, X_before)


def test_order_lookback_short_candidate_is_dropped_not_fatal():
    # A window almost as long as the series leaves too few rows for five folds: it is
    # dropped from the ranking; the others are still ranked.
    X = _seasonal(40).reshape(-1, 1)
    got = pp.order_lookback(X, 0, [3, 6, 36], n_jobs=1)
    assert sorted(got) == [3, 6]


def test_order_lookback_same_result_in_worker_processes():
    X = _seasonal(150, period=12, seed=5).reshape(-1, 1)
    candidates = [2, 6, 12, 24]
    assert pp.order_lookback(X, 0, candidates, n_jobs=1) == pp.order_lookback(X, 0, candidates, n_jobs=2)
