"""Lookback recommendation for one series and for several series sharing a budget."""
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from velmora.deps.zarn.utils import period_probe as pp


def _seasonal(n, period=24, seed=0):
    rng = np.random.default_rng(seed)
    return np.sin(2 * np.pi * np.arange(n) / period) + 0.1 * rng.standard_normal(n)


@pytest.fixture
def worked_example(monkeypatch):
    """Zero-crossing period 24.0; periodogram bin 2 of 300 rows: 300 / (2 fs)."""
    monkeypatch.setattr(pp, "freq_zero_crossing", lambda sig: 24.0)
    monkeypatch.setattr(pp, "frequency_spectrum", lambda sig, fs: 300 / (2 * fs))
    return np.zeros((300, 1))


def _measurements(monkeypatch, zero_crossing, spectrum):
    monkeypatch.setattr(pp, "freq_zero_crossing", lambda sig: zero_crossing)
    monkeypatch.setattr(pp, "frequency_spectrum", lambda sig, fs: spectrum(fs) if callable(spectrum) else spectrum)


# ---------------------------------------------------------------- recommend_lookback

@pytest.mark.parametrize("max_lookback, expected", [(200, [5, 7, 21, 24, 30, 150]), (100, [5, 7, 21, 24, 30]), (0, [5, 7, 21, 24, 30, 150]), (-1, [5, 7, 21, 24, 30, 150]), (150, [5, 7, 21, 24, 30, 150])])
def test_worked_example(worked_example, max_lookback, expected):
    got = pp.recommend_lookback(worked_example, 0, opt_order=False, max_lookback=max_lookback)
    assert got == expected
    assert all(type(v) is int for v in got)


def test_worked_example_ranked_hands_candidates_to_order_lookback(worked_example, monkeypatch):
    seen = {}

    def fake_order(X, data_column, rec_lookback, n_jobs=-1):
        seen.update(X=X, column=data_column, candidates=sorted(rec_lookback), n_jobs=n_jobs)
        return ["ranked"]

    monkeypatch.setattr(pp, "order_lookback", fake_order)
    assert pp.recommend_lookback(worked_example, 0, n_jobs=3) == ["ranked"]
    assert seen["X"] is worked_example and seen["column"] == 0 and seen["n_jobs"] == 3
    assert seen["candidates"] == [5, 7, 21, 24, 30, 150]


@pytest.mark.parametrize("user_lookback", [5, 2.5, np.int64(3)])
def test_user_lookback_short_cuts(user_lookback, monkeypatch):
    monkeypatch.setattr(pp, "freq_zero_crossing", lambda sig: pytest.fail("nothing may be computed"))
    got = pp.recommend_lookback(np.zeros((3, 1)), 0, user_lookback=user_lookback, max_lookback=2)
    assert got == [user_lookback] and got[0] is user_lookback


@pytest.mark.parametrize("user_lookback", [0, -1, -7])
def test_non_positive_user_lookback_computes(worked_example, user_lookback):
    assert pp.recommend_lookback(worked_example, 0, user_lookback=user_lookback, opt_order=False) == [5, 7, 21, 24, 30, 150]


def test_candidate_equal_to_rows_dropped_and_equal_to_cap_kept(monkeypatch):
    # 50 from the crossings equals the row count; the periodogram gives 0, 1, 6 and 40.
    _measurements(monkeypatch, 50.0, lambda fs: 40.0 / fs)
    X = np.zeros((50, 1))
    assert pp.recommend_lookback(X, 0, opt_order=False, max_lookback=40) == [6, 7, 30, 40]


@pytest.mark.parametrize(
    "zero_crossing, spectrum, rows, expected",
    [
        (0.4, np.nan, 5, [1]),  # a single 0 becomes 1
        (1.0, np.nan, 5, [1]),  # a single 1 stays
        (0.4, 1.0, 5, [4]),  # 0 and 1 both go: the default, cut to the 4 values 5 rows hold
        (600.0, np.inf, 5, [4]),  # every candidate at least the row count
        (2.5, np.nan, 5, [2]),  # halves round to even
        (3.5, np.nan, 5, [4]),
    ],
)
def test_small_candidate_sets(monkeypatch, zero_crossing, spectrum, rows, expected):
    _measurements(monkeypatch, zero_crossing, spectrum)
    assert pp.recommend_lookback(np.zeros((rows, 1)), 0, opt_order=False) == expected


# six rows hold a window of at most five values (and the value it forecasts)
@pytest.mark.parametrize("default_val, expected", [(8, [5]), (5, [5]), (3, [3]), (0, [1]), (-4, [1])])
def test_default_when_nothing_survives(monkeypatch, default_val, expected):
    _measurements(monkeypatch, float("nan"), float("nan"))
    assert pp.recommend_lookback(np.zeros((6, 1)), 0, default_val=default_val) == expected


def test_cap_removing_everything_gives_default(monkeypatch):
    _measurements(monkeypatch, 90.0, float("nan"))
    assert pp.recommend_lookback(np.zeros((100, 1)), 0, opt_order=False, max_lookback=5) == [8]


def test_calendar_periods_only_below_row_count():
    x = _seasonal(100)
    got = pp.recommend_lookback(x.reshape(-1, 1), 0, opt_order=False)
    assert 7 in got and 30 in got and 365 not in got
    assert got == sorted(set(got))
    assert all(0 < v < 100 for v in got)


def test_data_frame_and_values_give_the_same(monkeypatch):
    x = _seasonal(200)
    df = pd.DataFrame({"t": np.arange(200.0), "y": x})
    assert pp.recommend_lookback(df, 1, opt_order=False) == pp.recommend_lookback(df.values, 1, opt_order=False)
    ranked_df = pp.recommend_lookback(df, 1, n_jobs=1)
    assert ranked_df == pp.recommend_lookback(df.values, 1, n_jobs=1)


def test_time_column_seeds_seasonal_periods():
    n = 24 * 14
    stamps = pd.date_range("2022-01-01", periods=n, freq="h")
    df = pd.DataFrame({"time": stamps, "value": _seasonal(n)})
    got = pp.recommend_lookback(df, 1, time_column=0, opt_order=False)
    # Hourly data of two weeks: 168 and 24 come from the calendar, 24 also from the data.
    assert 168 in got and 24 in got
    assert 7 not in got and 30 not in got


def test_time_column_with_empty_period_list(monkeypatch):
    monkeypatch.setattr(pp, "recommend_seasonal_period", lambda ts: [])
    monkeypatch.setattr(pp, "frequency_spectrum", lambda sig, fs: pytest.fail("no periodogram without rates"))
    monkeypatch.setattr(pp, "freq_zero_crossing", lambda sig: 12.2)
    assert pp.recommend_lookback(np.zeros((50, 2)), 1, time_column=0, opt_order=False) == [12]


def test_constant_series():
    X = np.full((120, 1), 4.0)
    unranked = pp.recommend_lookback(X, 0, opt_order=False)
    assert unranked == sorted(set(unranked)) and {7, 30} <= set(unranked)
    # No F statistic exists for constant lags: nothing is ranked and the candidates come back as they are.
    assert pp.recommend_lookback(X, 0, n_jobs=1) == unranked


def test_very_short_series():
    # Two rows are the least a lookback can be read from; fewer are refused, not
    # answered with a default lookback longer than the series.
    assert pp.recommend_lookback(np.arange(2.0).reshape(-1, 1), 0, opt_order=False) == [1]
    for rows in (0, 1):
        with pytest.raises(ValueError, match=f"at least 2 rows to recommend a lookback, got {rows}$"):
            pp.recommend_lookback(np.arange(float(rows)).reshape(-1, 1), 0, opt_order=False)
    assert pp.recommend_lookback(np.zeros((1, 1)), 0, user_lookback=5) == [5]


@pytest.mark.parametrize("bad, shown", [(np.nan, "NaN"), (np.inf, "inf"), (-np.inf, "-inf")])
def test_non_finite_values(bad, shown):
    # No period can be measured from a series holding NaN or inf: the answer was the
    # calendar periods alone, as if the series had none.
    x = _seasonal(120)
    x[40] = bad
    X = np.column_stack([x, np.zeros(120)])
    X[7, 1] = np.nan  # a column not read
    for kwargs in ({"opt_order": False}, {"n_jobs": 1}):
        with pytest.raises(ValueError, match=rf"^recommend_lookback: X holds {shown} in column 0, row 40: "
                                             "recommend_lookback takes no NaN or infinite values"):
            pp.recommend_lookback(X, 0, **kwargs)
    assert pp.recommend_lookback(X, 0, user_lookback=12) == [12]  # nothing read


@pytest.mark.parametrize("X, args, error", [
    (np.zeros((10, 1)), (3,), "value_column 3 is out of range for X with 1 columns"),
    (np.zeros((10, 2)), (0, -3), "time_column -3 is out of range for X with 2 columns"),
    (np.zeros(10), (0,), "recommend_lookback takes X as a 2-D array (rows by columns) or a data frame, got an array "
                         "of shape (10,)"),
    ([[1.0], [2.0]], (0,), "recommend_lookback takes X as a 2-D array (rows by columns) or a data frame, got list"),
    (np.zeros((10, 2)), ("y",), "value_column must be a column position (an integer) of the array X, got 'y'; "
                                "columns are taken by name when X is a data frame"),
    (np.zeros((10, 2)), (1.0,), "value_column must be a column position"),
    (pd.DataFrame({"ds": range(10), "y": 0.0}), ("z",), "value_column 'z' is not a column of X (its columns: 'ds', "
                                                        "'y')"),
    (pd.DataFrame({"ds": range(10), "y": 0.0}), ("y", "when"), "time_column 'when' is not a column of X"),
    (pd.DataFrame([[1.0, 2.0]] * 10, columns=["y", "y"]), ("y",), "value_column 'y' names more than one column of X"),
    (np.array([[1.0, 2.0]]), (0,), "recommend_lookback needs a series of at least 2 rows to recommend a lookback, "
                                   "got 1"),
    (np.zeros((0, 2)), (0,), "needs a series of at least 2 rows to recommend a lookback, got 0"),
])
def test_unusable_input_is_refused_in_words(X, args, error):
    with pytest.raises(ValueError) as err:
        pp.recommend_lookback(X, *args, opt_order=False)
    assert error in str(err.value)


def test_one_row_with_a_time_column_is_refused_in_words():
    X = np.array([[pd.Timestamp("2021-01-01"), 3.0]], dtype=object)
    with pytest.raises(ValueError, match="at least 2 rows"):
        pp.recommend_lookback(X, 1, 0)


def test_column_names_of_a_frame_are_taken_where_positions_are():
    stamps = pd.date_range("2021-01-01", periods=120, freq="D")
    frame = pd.DataFrame({"ds": stamps, "y": _seasonal(120)})
    by_name = pp.recommend_lookback(frame, "y", "ds", opt_order=False)
    assert by_name == pp.recommend_lookback(frame, 1, 0, opt_order=False) and {7, 24} <= set(by_name)
    assert pp.recommend_lookback(frame, -1, "ds", opt_order=False) == by_name
    both = pd.DataFrame({"ds": stamps, "a": _seasonal(120), "b": _seasonal(120)})
    assert pp.recommend_lookback_MTS(both, ["a", "b"], "ds", opt_order=False) == \
        pp.recommend_lookback_MTS(both, [1, 2], 0, opt_order=False)
    with pytest.raises(ValueError, match="value_columns 'c' is not a column of X"):
        pp.recommend_lookback_MTS(both, ["a", "c"], opt_order=False)


def test_docstrings_say_what_the_period_tools_take_return_and_cost():
    from velmora.zarn.estimators.time_series.models.cycle_finder import guess_period

    doc = " ".join(pp.recommend_lookback.__doc__.split())
    assert "value_column (integer or name, required)" in doc and "Return: list of integers" in doc
    assert "Cost: the ranking step" in doc and "opt_order=False" in doc
    doc = " ".join(pp.recommend_seasonal_period.__doc__.split())
    assert "the time values of a series, not its values" in doc and "Return: list of integers" in doc
    doc = " ".join(guess_period.__doc__.split())
    assert 'or 0 for "no period"' in doc and "at least 6 finite numbers" in doc


def test_arguments_unchanged():
    X = np.column_stack([np.arange(60.0), _seasonal(60)])
    before = X.copy()
    pp.recommend_lookback(X, 1, opt_order=False)
    np.testing.assert_array_equal(X, before)


# ---------------------------------------------------------------- recommend_lookback_MTS

def _per_column(monkeypatch, by_column, calls=None):
    def fake(X, column, time_col, user_lookback, default_val, opt_order, max_lookback, n_jobs=-1):
        if calls is not None:
            calls.append((column, time_col, user_lookback, default_val, opt_order, max_lookback, n_jobs))
        return by_column[column]

    monkeypatch.setattr(pp, "recommend_lookback", fake)


@pytest.mark.parametrize("option, expected", [(1, [66, 24, 7]), (True, [66, 24, 7]), (1.0, [66, 24, 7]), (2, [24, 7]), (0, [24, 7])])
def test_mts_worked_example(monkeypatch, option, expected):
    calls = []
    _per_column(monkeypatch, {0: [24, 3], 1: [100], 2: [7, 1]}, calls)
    got = pp.recommend_lookback_MTS(np.zeros((5, 3)), [0, 1, 2], "t", -1, 8, False, 200, option, n_jobs=4)
    assert got == expected
    assert calls == [(c, "t", -1, 8, False, 200, 4) for c in (0, 1, 2)]


@pytest.mark.parametrize("option, expected", [(1, [75, 75]), (2, [75])])
def test_mts_no_window_within_budget(monkeypatch, option, expected):
    _per_column(monkeypatch, {0: [100], 1: [90]})
    assert pp.recommend_lookback_MTS(np.zeros((5, 2)), [0, 1], max_lookback=150, option=option) == expected


def test_mts_budget_edges(monkeypatch):
    _per_column(monkeypatch, {0: [200], 1: [201]})
    assert pp.recommend_lookback_MTS(np.zeros((5, 2)), [1, 0], max_lookback=400) == [200, 200]
    _per_column(monkeypatch, {c: [3] for c in range(10)})
    assert pp.recommend_lookback_MTS(np.zeros((5, 10)), list(range(10)), max_lookback=5, option=2) == [1]


def test_mts_single_column_returns_its_list(monkeypatch):
    _per_column(monkeypatch, {4: [500, 12, 3]})
    for option in (1, 2):
        assert pp.recommend_lookback_MTS(np.zeros((5, 5)), [4], option=option) == [500, 12, 3]


def test_mts_no_columns():
    with pytest.raises(ZeroDivisionError):
        pp.recommend_lookback_MTS(np.zeros((5, 2)), [])


def test_mts_real_series_and_frame():
    x = np.column_stack([_seasonal(150, 12), _seasonal(150, 30, seed=1)])
    df = pd.DataFrame(x, columns=["a", "b"])
    got = pp.recommend_lookback_MTS(df, [0, 1], opt_order=False, max_lookback=40)
    assert got == pp.recommend_lookback_MTS(x, [0, 1], opt_order=False, max_lookback=40)
    assert len(got) == 2 and got == sorted(got, reverse=True) and max(got) * 2 <= 40


# ---------------------------------------------------------------- on a real series

def hourly_counts():
    """748 hourly counts of the repository's real series (its hour stamps and values)."""
    path = Path(__file__).parents[3] / "tolmar" / "data" / "hourly_counts_h158.csv"
    return pd.read_csv(path)[["hour", "value"]].astype(float)


@pytest.mark.parametrize("bad", [np.nan, np.inf])
def test_a_real_series_with_gaps_is_refused_naming_the_row_and_column(bad):
    frame = hourly_counts()
    frame.loc[[200, 515], "value"] = bad
    with pytest.raises(ValueError, match=r"^recommend_lookback: X holds (NaN|inf) in column 'value' \(position 1\), "
                                         r"row at time 200 \(2 values in all are NaN or infinite\)"):
        pp.recommend_lookback(frame, "value", "hour", opt_order=False)
    with pytest.raises(ValueError, match=r"^recommend_lookback_MTS: X holds (NaN|inf) in column 'value' "
                                         r"\(position 1\), row 200 \(2 values"):
        pp.recommend_lookback_MTS(frame.assign(other=hourly_counts().value), ["other", "value"], opt_order=False)
    with pytest.raises(ValueError, match=r"^recommend_lookback: X holds (NaN|inf) in column 1, row 200"):
        pp.recommend_lookback(frame.to_numpy(), 1, opt_order=False)


@pytest.mark.parametrize("rows", [2, 3, 4, 5, 6, 7])
def test_a_short_real_series_gets_no_window_longer_than_it_holds(rows):
    # The first 5 to 7 values answered the default 8, a window the series cannot hold.
    start = hourly_counts().value.to_numpy()[:rows].reshape(-1, 1)
    for got in (pp.recommend_lookback(start, 0, opt_order=False), pp.recommend_lookback(start, 0),
                pp.recommend_lookback_MTS(np.hstack([start, start[::-1]]), [0, 1], opt_order=False)):
        assert 1 <= min(got) and max(got) <= rows - 1, got
