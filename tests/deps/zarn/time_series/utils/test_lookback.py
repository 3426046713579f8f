"""Lookback-window selection: each approach against a plain numpy/scikit-learn computation,
the bounds and approach checks, the candidate ranges and the floor by min_lookback."""

import inspect
from pathlib import Path
import statistics

import numpy as np
import pandas as pd
import pytest
from scipy import stats
from sklearn.linear_model import LinearRegression
from sklearn.model_selection import cross_val_score

from velmora.deps.zarn.model_selection import TimeSeriesKFoldSlidingSplit
from velmora.deps.zarn.time_series.utils import lookback as lb
from velmora.deps.zarn.time_series.utils.lookback import intelligent_lookback_window as ilw
from velmora.deps.zarn.utils.period_probe import recommend_lookback_MTS
from velmora.zarn.estimators.time_series.models.cycle_finder import generalized_cross_validation_error

MAX_LOOKBACK = 30


@pytest.fixture(scope="module")
def seasonal():
    """240 hourly values of period 24: a seasonal autoregression plus a daily sine."""
    rng = np.random.default_rng(0)
    e = rng.normal(0, 1, 480)
    y = np.zeros(480)
    for k in range(480):
        y[k] = e[k] + (0.9 * y[k - 24] if k >= 24 else 0.0)
    y = y[240:] + 5 * np.sin(2 * np.pi * np.arange(240) / 24)
    return y.reshape(-1, 1)


def windows(y, i):
    """Lag windows of one series: the i values before each row (oldest first), the row as target."""
    Xt = np.array([y[k - i : k] for k in range(i, len(y))])
    return Xt, y[i:].reshape(-1, 1)


def reference_information_criterion(y, max_lag, aic):
    n = len(y)
    scores = []
    for i in range(1, max_lag):
        Xt, yt = windows(y, i)
        Z = np.column_stack([np.ones(len(Xt)), Xt])
        beta = np.linalg.lstsq(Z, yt, rcond=None)[0]
        error = np.mean((Z @ beta - yt) ** 2)
        scores.append(n * np.log(error) + (2 * i if aic else i * np.log(n)))
    return 1 + int(np.argmin(scores))


def reference_t_stat(y, max_lag):
    best = (np.inf, 1)
    for i in range(max_lag, 1, -1):
        Xt, yt = windows(y, i)
        Z = np.column_stack([np.ones(len(Xt)), Xt])
        beta = np.linalg.lstsq(Z, yt, rcond=None)[0]
        resid = yt - Z @ beta
        sse = (resid**2).sum() / (Xt.shape[0] - Xt.shape[1])
        se = np.sqrt(sse * np.linalg.inv(Xt.T @ Xt)[0, 0])
        p = 2 * (1 - stats.t.cdf(abs(beta[1, 0] / se), Xt.shape[0] - Xt.shape[1]))
        if p < best[0]:
            best = (p, i)
        if p < 0.05:
            return i
    return best[1]


def reference_model_cv(X, max_lag):
    cv = TimeSeriesKFoldSlidingSplit(n_splits=3)
    means = []
    for i in range(1, max_lag):
        Xt, yt = windows(X[:, 0], i)
        means.append(
            np.mean(cross_val_score(LinearRegression(), Xt, yt, scoring="neg_mean_absolute_error", cv=cv))
        )
    return 1 + int(np.argmax(means))


def reference_season_folding(y, max_lag):
    errors = [generalized_cross_validation_error(y, i)[0] for i in range(1, max_lag)]
    return 1 + int(np.argmin(errors))


@pytest.mark.parametrize("approach", ["aic", "bic", "t-stat", "model-cv", "cv", "multi-stat"])
def test_each_approach_matches_a_plain_computation_and_finds_the_season(seasonal, approach):
    y = seasonal[:, 0]
    expected = {
        "aic": lambda: reference_information_criterion(y, MAX_LOOKBACK, True),
        "bic": lambda: reference_information_criterion(y, MAX_LOOKBACK, False),
        "t-stat": lambda: reference_t_stat(y, MAX_LOOKBACK),
        "model-cv": lambda: reference_model_cv(seasonal, MAX_LOOKBACK),
        "cv": lambda: reference_season_folding(y, MAX_LOOKBACK),
        "multi-stat": lambda: recommend_lookback_MTS(
            seasonal, [0], time_col=None, max_lookback=MAX_LOOKBACK, option=1, n_jobs=-1
        )[0],
    }[approach]()
    got = ilw(seasonal, approach=approach, max_lookback=MAX_LOOKBACK)
    assert got == expected
    assert 22 <= got <= 30


def test_defaults_and_signature():
    sig = inspect.signature(ilw)
    assert list(sig.parameters) == [
        "X", "feature_columns", "target_columns", "time_column", "approach", "max_lookback", "min_lookback",
        "pred_win",
    ]
    d = {k: p.default for k, p in sig.parameters.items()}
    assert d["feature_columns"] == [0] and d["target_columns"] == [0]
    assert d["feature_columns"] is not d["target_columns"]
    assert (d["approach"], d["max_lookback"], d["min_lookback"], d["pred_win"], d["time_column"]) == (
        "aic", 50, 1, 1, None,
    )


@pytest.mark.parametrize(
    "kwargs, error, text",
    [
        (dict(min_lookback=6, max_lookback=5), ValueError, "value of min_lookback should be less than max_lookback"),
        # the bounds are checked before the approach
        (dict(min_lookback=6, max_lookback=5, approach="nope"), ValueError, "value of min_lookback should be"),
        (dict(approach="AIC"), ValueError, "The given value of approach is not valid."),
        (dict(approach="CV "), ValueError, "The given value of approach is not valid."),
        (dict(approach=None), ValueError, "The given value of approach is not valid."),
        (dict(approach="model-cv", max_lookback=1), IndexError, "no candidate lookback"),
        (dict(approach="cv", max_lookback=1), IndexError, "no candidate lookback"),
        (dict(approach="cv", feature_columns=[]), statistics.StatisticsError, "no median"),
    ],
)
def test_errors(kwargs, error, text):
    with pytest.raises(error, match=text):
        ilw(np.arange(60.0).reshape(-1, 1), **kwargs)


def test_equal_bounds_pass_and_object_without_length_fails():
    assert ilw(np.arange(10.0).reshape(-1, 1), approach="aic", max_lookback=5, min_lookback=5) == 5
    with pytest.raises(TypeError):
        ilw(3.0)


class RecordingFlatten:
    def __init__(self, calls, real):
        self.calls, self.real = calls, real

    def __call__(self, **kw):
        self.calls.append(kw["lookback_win"])
        return self.real(**kw)


@pytest.mark.parametrize(
    "rows, max_lookback, approach, expected",
    [
        (60, 50, "aic", list(range(1, 50))),
        (50, 50, "bic", list(range(1, 49))),
        (60, 50, "model-cv", list(range(1, 50))),
        (12, 50, "aic", list(range(1, 11))),
    ],
)
def test_candidates(monkeypatch, rows, max_lookback, approach, expected):
    calls = []
    monkeypatch.setattr(lb, "Flatten", RecordingFlatten(calls, lb.Flatten))
    X = np.random.default_rng(1).normal(size=(rows, 1))
    ilw(X, approach=approach, max_lookback=max_lookback)
    assert calls == expected


@pytest.mark.parametrize("rows, max_lookback, judged", [
    (50, 50, 46),  # the anomaly runner's smallest frame with its bound: lookbacks up to 48 tried
    (52, 50, 48),
    (53, 50, 49),  # every candidate leaves four windows
    (12, 5, 4),
    (6, 50, 2),
    (5, 50, 1),
])
def test_model_cv_judges_the_lookbacks_that_leave_windows_for_every_fold(seasonal, rows, max_lookback, judged):
    # A lookback leaves rows - lookback windows; the splitter needs four of them.
    X = seasonal[:rows]
    assert ilw(X, approach="model-cv", max_lookback=max_lookback) == reference_model_cv(X, judged + 1)


@pytest.mark.parametrize("rows", [3, 4])
def test_model_cv_without_a_lookback_leaving_four_windows_has_no_candidate(rows):
    with pytest.raises(IndexError, match="no candidate lookback"):
        ilw(np.arange(float(rows)).reshape(-1, 1), approach="model-cv", max_lookback=50)


def test_t_stat_walks_down_from_max_lag_and_never_tries_one(monkeypatch):
    calls = []
    monkeypatch.setattr(lb, "Flatten", RecordingFlatten(calls, lb.Flatten))
    X = np.random.default_rng(2).normal(size=(40, 1))
    ilw(X, approach="t-stat", max_lookback=8)
    assert calls[0] == 8 and 1 not in calls and calls == sorted(calls, reverse=True)


@pytest.mark.parametrize(
    "approach, rows, max_lookback, min_lookback, expected",
    [
        ("aic", 2, 50, 1, 1),
        ("bic", 60, 1, 1, 1),
        ("t-stat", 2, 50, 3, 3),
        ("t-stat", 60, 1, 0, 1),
        ("cv", 60, 100, 80, 80),
        ("aic", 60, 100, 80, 80),
        ("t-stat", 60, 100, 80, 80),
    ],
)
def test_floor_and_empty_candidate_sets(approach, rows, max_lookback, min_lookback, expected):
    X = np.random.default_rng(3).normal(size=(rows, 1))
    assert ilw(X, approach=approach, max_lookback=max_lookback, min_lookback=min_lookback) == expected


def test_floor_returns_the_callers_object():
    X = np.random.default_rng(4).normal(size=(30, 1))
    got = ilw(X, approach="aic", max_lookback=10, min_lookback=9.5)
    assert got == 9.5 and isinstance(got, float)


@pytest.mark.parametrize(
    "series",
    [
        np.full(80, 3.0),  # constant: every lag column is the same
        np.tile([0.0, 1.0, 2.0], 30),  # period 3: lags three apart are identical columns
    ],
)
def test_t_stat_skips_singular_lag_matrices(series):
    got = ilw(series.reshape(-1, 1), approach="t-stat", max_lookback=10)
    assert 1 <= got <= 10


def test_t_stat_p_value_exactly_at_the_level_is_not_significant(monkeypatch):
    """p00 of 0.05 does not end the search: the fallback is the smallest p-value seen."""

    class FixedT:
        @staticmethod
        def cdf(x, df):
            return 0.975  # every p-value is 2 * (1 - 0.975), 0.05 up to rounding (just above)

    monkeypatch.setattr(lb, "t", FixedT)
    X = np.random.default_rng(5).normal(size=(60, 1))
    # no candidate is significant and all p-values are equal: the first seen, the largest, is kept
    assert ilw(X, approach="t-stat", max_lookback=6) == 6


def test_ties_go_to_the_smaller_lookback(monkeypatch):
    monkeypatch.setattr(
        lb, "generalized_cross_validation_error", lambda arr, i: (0.0 if i in (5, 7) else 1.0, None)
    )
    assert ilw(np.arange(40.0).reshape(-1, 1), approach="cv", max_lookback=10) == 5

    monkeypatch.setattr(lb, "mean_squared_error", lambda a, b: 1.0)
    # equal errors: the penalty decides, lookback 1 has the smallest
    assert ilw(np.arange(40.0).reshape(-1, 1), approach="aic", max_lookback=10, min_lookback=0) == 1


def test_cv_takes_the_first_feature_columns_choice_and_reads_frames_by_position(seasonal):
    noise = np.random.default_rng(6).normal(size=len(seasonal))
    X = np.column_stack([noise, noise * 2, seasonal[:, 0]])
    first = reference_season_folding(X[:, 2], MAX_LOOKBACK)
    assert ilw(X, feature_columns=[2, 0], approach="cv", max_lookback=MAX_LOOKBACK) == first
    frame = pd.DataFrame(X, columns=["a", "b", "c"])
    assert ilw(frame, feature_columns=[2, 0], approach="cv", max_lookback=MAX_LOOKBACK) == first


def test_multi_stat_hands_the_raw_bound_and_the_time_column(monkeypatch):
    seen = {}

    def fake(X, **kw):
        seen.update(kw)
        return [7, 3]

    monkeypatch.setattr(lb, "recommend_lookback_MTS", fake)
    X = np.arange(20.0).reshape(-1, 1)
    assert ilw(X, approach="multi-stat", max_lookback=500, time_column=3, feature_columns=[0]) == 7
    assert seen == dict(
        value_columns=[0], time_col=3, user_lookback=-1, default_val=8, opt_order=True, max_lookback=500,
        option=1, n_jobs=-1,
    )
    # max_lookback 1 leaves no candidate, but the recommendation does not need one
    assert ilw(X, approach="multi-stat", max_lookback=1) == 7


@pytest.mark.parametrize("approach", ["aic", "t-stat", "model-cv", "cv"])
def test_values_array_with_a_text_time_column(seasonal, approach):
    """The anomaly runner hands the values of its frame, time column included."""
    times = np.array([f"2024-01-{1 + k // 24:02d} {k % 24:02d}:00" for k in range(len(seasonal))], dtype=object)
    X = np.column_stack([times, seasonal[:, 0].astype(object)])
    got = ilw(X, feature_columns=[1], target_columns=[1], approach=approach, max_lookback=MAX_LOOKBACK)
    assert got == ilw(seasonal, approach=approach, max_lookback=MAX_LOOKBACK)


def test_arguments_are_not_changed(seasonal):
    fc, tc = [0], [0]
    X = seasonal.copy()
    ilw(X, fc, tc, None, "bic", 12)
    assert fc == [0] and tc == [0] and np.array_equal(X, seasonal)


def test_blas_thread_limits_are_given_back(monkeypatch):
    from threadpoolctl import threadpool_info, threadpool_limits

    def limits():
        return sorted((i["filepath"], i["num_threads"]) for i in threadpool_info())

    def failing(*a, **k):
        raise RuntimeError("metric failed")

    # The suite's workers run with one thread a library: more than one here, so that a
    # limit left at one would show.
    with threadpool_limits(3):
        before = limits()
        assert any(n > 1 for _, n in before)
        X = np.random.default_rng(7).normal(size=(40, 1))
        ilw(X, approach="aic", max_lookback=6)
        assert limits() == before

        monkeypatch.setattr(lb, "mean_squared_error", failing)
        with pytest.raises(RuntimeError, match="metric failed"):
            ilw(X, approach="bic", max_lookback=6)
        assert limits() == before


# ---------------------------------------------------------------- values and lengths it cannot use

APPROACHES = ["aic", "bic", "t-stat", "model-cv", "cv", "multi-stat"]


def hourly_counts():
    """748 hourly counts of the repository's real series, with their hour stamps."""
    path = Path(__file__).parents[4] / "tolmar" / "data" / "hourly_counts_h158.csv"
    return pd.read_csv(path)[["hour", "value"]].astype(float)


@pytest.mark.parametrize("bad, shown", [(np.nan, "NaN"), (np.inf, "inf"), (-np.inf, "-inf")])
@pytest.mark.parametrize("approach", APPROACHES)
def test_a_real_series_with_gaps_is_refused_naming_the_row_and_column(approach, bad, shown):
    # The answer was 1 ("model-cv", "cv"), 7 ("multi-stat") or scikit-learn's "Input X
    # contains NaN." with FitFailedWarning tracebacks.
    frame = hourly_counts()
    frame.loc[[130, 402], "value"] = bad
    with pytest.raises(ValueError, match=rf"^intelligent_lookback_window: X holds {shown} in column 'value' "
                                         r"\(position 1\), row at time 130 \(2 values in all are NaN or infinite\): "
                                         "intelligent_lookback_window takes no NaN or infinite values"):
        ilw(frame, feature_columns=[1], target_columns=[1], time_column=0, approach=approach)
    with pytest.raises(ValueError, match=rf"^intelligent_lookback_window: X holds {shown} in column 1, row 130 "):
        ilw(frame.to_numpy(), feature_columns=[1], target_columns=[1], approach=approach)


@pytest.mark.parametrize("approach, refused", [
    ("aic", True), ("model-cv", True),
    ("cv", False), ("multi-stat", False),  # they read the feature columns alone
])
def test_only_the_columns_an_approach_reads_are_checked(seasonal, approach, refused):
    X = np.column_stack([seasonal[:60, 0], np.r_[np.nan, np.ones(59)]])
    if refused:
        with pytest.raises(ValueError, match="X holds NaN in column 1, row 0"):
            ilw(X, feature_columns=[0], target_columns=[1], approach=approach, max_lookback=6)
    else:
        assert 1 <= ilw(X, feature_columns=[0], target_columns=[1], approach=approach, max_lookback=6) <= 6


def test_settings_are_refused_before_values():
    X = np.r_[np.nan, np.arange(59.0)].reshape(-1, 1)
    with pytest.raises(ValueError, match="^value of min_lookback should be less than max_lookback$"):
        ilw(X, min_lookback=6, max_lookback=5)
    with pytest.raises(ValueError, match=r"^The given value of approach is not valid\.$"):
        ilw(X, approach="AIC")


@pytest.mark.parametrize("rows", [2, 3, 4, 5, 6, 7])
@pytest.mark.parametrize("approach", APPROACHES)
def test_a_short_real_series_gets_no_window_longer_than_it_holds(approach, rows):
    # On the first 5 to 7 values "multi-stat" answered 8, a window those rows cannot hold.
    start = hourly_counts().value.to_numpy()[:rows].reshape(-1, 1)
    try:
        got = ilw(start, approach=approach)
    except IndexError as error:  # "model-cv" and "cv" with no candidate
        assert approach in ("model-cv", "cv") and "no candidate lookback" in str(error)
    else:
        assert 1 <= got <= rows - 1


@pytest.mark.parametrize("rows", [0, 1])
def test_fewer_than_two_rows_are_refused(rows):
    for approach in APPROACHES:
        with pytest.raises(ValueError, match=f"^intelligent_lookback_window needs a series of at least 2 rows to "
                                             f"choose a lookback, got {rows}$"):
            ilw(np.ones((rows, 1)), approach=approach)


def hourly_load():
    """The first 300 rows of the bundled hourly load sample: load and temperature."""
    path = Path(__file__).parents[5] / "examples" / "data" / "hourly_load.csv"
    return pd.read_csv(path).iloc[:300, 1:].to_numpy(float)


GIVEN_AS = {
    "iterator": lambda cols: iter(list(cols)),
    "generator": lambda cols: (c for c in cols),
    "map": lambda cols: map(int, cols),
}


@pytest.mark.parametrize("given_as", list(GIVEN_AS))
@pytest.mark.parametrize("approach", APPROACHES)
def test_column_positions_given_as_an_iterator_are_checked_and_used_as_a_list(approach, given_as):
    # An iterator skipped the NaN check and answered 1 without a word ("cv": 1, 24 clean).
    X = hourly_load()
    clean = ilw(X, feature_columns=[0, 1], target_columns=[0], approach=approach, max_lookback=12)
    assert ilw(X, feature_columns=GIVEN_AS[given_as]([0, 1]), target_columns=GIVEN_AS[given_as]([0]),
               approach=approach, max_lookback=12) == clean
    X[250, 0] = np.nan
    with pytest.raises(ValueError, match="X holds NaN in column 0, row 250"):
        ilw(X, feature_columns=GIVEN_AS[given_as]([0, 1]), target_columns=GIVEN_AS[given_as]([0]),
            approach=approach, max_lookback=12)


@pytest.mark.parametrize("given_as", list(GIVEN_AS))
def test_the_recommendation_reads_value_columns_given_as_an_iterator_once(given_as):
    X = hourly_load()
    assert recommend_lookback_MTS(X, GIVEN_AS[given_as]([0, 1])) == recommend_lookback_MTS(X, [0, 1])
    X[17, 1] = np.inf
    with pytest.raises(ValueError, match="X holds inf in column 1, row 17"):
        recommend_lookback_MTS(X, GIVEN_AS[given_as]([0, 1]))
