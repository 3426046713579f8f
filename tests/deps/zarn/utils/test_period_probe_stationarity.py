"""Stationarity, differencing and seasonality tests, acf, diff and is_constant."""
import inspect
import math

import numpy as np
import pandas as pd
import pytest
from statsmodels.tsa import stattools
from statsmodels.tsa.statespace.tools import diff as sm_diff

from velmora.deps.zarn.utils import period_probe as pp


@pytest.fixture
def series():
    rng = np.random.default_rng(3)
    return np.cumsum(rng.standard_normal(200))


# ---------------------------------------------------------------- acf

def test_acf_worked_example():
    assert pp.acf([1, 2, 3, 4], 1) == 0.25


@pytest.mark.parametrize("n", [5, 97, 1000, 5003])
def test_acf_agrees_with_statsmodels(n):
    rng = np.random.default_rng(n)
    x = np.cumsum(rng.standard_normal(n)) + 1e3
    nlags = min(40, n - 1)
    expected = stattools.acf(x, nlags=nlags, fft=False, adjusted=False)
    got = [pp.acf(x, k) for k in range(nlags + 1)]
    np.testing.assert_allclose(got, expected, rtol=1e-9, atol=1e-12)


def test_acf_sums_front_to_back_with_numpy_mean():
    # The exact value of the definition: numpy's mean, then plain ascending sums.
    rng = np.random.default_rng(1)
    x = rng.standard_normal(1001) * 1e4 + 0.1
    m = np.mean(x)
    for k in (0, 1, 7, 500):
        s1 = 0
        for i in range(k, len(x)):
            s1 += (x[i] - m) * (x[i - k] - m)
        s2 = 0
        for i in range(len(x)):
            s2 += (x[i] - m) ** 2
        assert pp.acf(x, k) == float(s1 / s2)


@pytest.mark.parametrize("x", [[1, 2, 3, 4], np.array([3.0, -1.0, 2.0]), pd.Series([5.0, 1.0, 4.0, 4.0])])
def test_acf_lag_zero_is_one_and_beyond_length_is_zero(x):
    assert pp.acf(x, 0) == 1.0
    assert pp.acf(x, len(x)) == 0.0
    assert pp.acf(x, len(x) + 10) == 0.0
    assert pp.acf(x, np.int64(1)) == pp.acf(x, 1)


def test_acf_constant_series_is_nan():
    assert math.isnan(pp.acf([2.0, 2.0, 2.0], 1))


def test_acf_errors():
    with pytest.raises(ZeroDivisionError):
        pp.acf([], 1)
    with pytest.raises(IndexError):
        pp.acf([1.0, 2.0, 3.0], -1)
    with pytest.raises(TypeError):
        pp.acf([1.0, 2.0, 3.0], 1.5)
    with pytest.raises(ValueError):
        pp.acf(np.ones((3, 2)), 1)


# ---------------------------------------------------------------- seasonality_test

def _seasonality_reference(x, ppy):
    # The test as defined, through acf: lag 1 unsquared, lags 2 .. ppy-1 squared.
    s = pp.acf(x, 1)
    for i in range(2, ppy):
        s = s + pp.acf(x, i) ** 2
    limit = 1.645 * math.sqrt((1 + 2 * s) / len(x))
    return abs(pp.acf(x, ppy)) > limit


@pytest.mark.parametrize("ppy", [0, 1, 2, 4, 12, 50])
def test_seasonality_test_matches_its_definition(ppy):
    t = np.arange(240)
    rng = np.random.default_rng(ppy)
    x = np.sin(2 * np.pi * t / 12) + 0.3 * rng.standard_normal(240)
    assert pp.seasonality_test(x, ppy) == _seasonality_reference(x, ppy)


def test_seasonality_test_finds_a_clear_season():
    t = np.arange(120)
    x = np.sin(2 * np.pi * t / 12) + 0.05 * np.cos(t)
    assert pp.seasonality_test(x, 12) is True


def test_seasonality_lag1_term_is_not_squared():
    # A lag-1 coefficient of -2/3 makes 1 + 2 s negative: squared it would not.
    with pytest.raises(ValueError, match="math domain error"):
        pp.seasonality_test([1, -1, 1], 3)


@pytest.mark.parametrize("ppy", [5, 6, 40])
def test_seasonality_test_series_not_longer_than_ppy(ppy):
    x = [1.0, 3.0, 2.0, 5.0, 4.0]
    assert pp.seasonality_test(x, ppy) is False
    assert pp.seasonality_test(x, ppy) == _seasonality_reference(x, ppy)


def test_seasonality_test_constant_and_empty():
    assert pp.seasonality_test([2.0, 2.0, 2.0, 2.0], 2) is False
    with pytest.raises(ZeroDivisionError):
        pp.seasonality_test([], 2)


def test_seasonality_test_uses_a_replaced_acf(monkeypatch):
    calls = []

    def fake_acf(x, k):
        calls.append(k)
        return 0.9 if k == 4 else 0.0

    monkeypatch.setattr(pp, "acf", fake_acf)
    assert pp.seasonality_test(list(range(100)), 4) is True
    assert calls == [1, 2, 3, 4]


# ---------------------------------------------------------------- diff / is_constant

@pytest.mark.parametrize(
    "x, expected",
    [([1, 4, 9], [3, 5]), ([2.5], []), (np.array([[1.0], [0.5], [2.0]]), [-0.5, 1.5]), (pd.Series([1.0, np.nan, 3.0]), [np.nan, np.nan])],
)
def test_diff(x, expected):
    np.testing.assert_array_equal(pp.diff(x), expected)


def test_diff_keeps_integer_dtype_and_agrees_with_statsmodels(series):
    assert pp.diff(np.array([1, 4, 9])).dtype == np.int64
    np.testing.assert_array_equal(pp.diff(series), sm_diff(series, k_diff=1))


def test_diff_refuses_wide_input():
    with pytest.raises(ValueError):
        pp.diff(np.ones((3, 2)))


@pytest.mark.parametrize(
    "x, expected",
    [([2, 2, 2], True), ([2.0, 2.0, 2.0], True), ([2.0, 2.0, 3.0], False), ([np.nan, np.nan], False), ([7.0], True), (np.array([[1.0], [1.0]]), True)],
)
def test_is_constant(x, expected):
    assert bool(pp.is_constant(x)) is expected


def test_is_constant_empty():
    with pytest.raises(IndexError):
        pp.is_constant([])


# ---------------------------------------------------------------- stationarity tests

@pytest.mark.filterwarnings("ignore::statsmodels.tools.sm_exceptions.InterpolationWarning")
def test_kpss_and_adf_follow_statsmodels_p_values(series):
    p_kpss = stattools.kpss(series, regression="c")[1]
    p_adf = stattools.adfuller(series, autolag="AIC")[1]
    for alpha in (0.01, 0.05, 0.5, 0.99):
        assert bool(pp.kpss_stationarity_test(series, alpha)) == (p_kpss < alpha)
        assert bool(pp.adf_stationarity_test(series, alpha)) == ((1.0 - p_adf) < alpha)


@pytest.mark.parametrize("p_value, expected", [(0.5, False), (0.97, True), (0.95, False)])
def test_adf_rule_compares_the_complement(monkeypatch, p_value, expected):
    monkeypatch.setattr(pp, "adfuller", lambda series, autolag: (-1.0, p_value, 1, 10, {}, 0.0))
    assert bool(pp.adf_stationarity_test([1.0, 2.0], 0.05)) is expected


@pytest.mark.parametrize("p_value, expected", [(0.05, False), (0.049, True), (0.1, False)])
def test_kpss_rule_is_strict(monkeypatch, p_value, expected):
    seen = {}

    def fake_kpss(series, regression):
        seen["regression"] = regression
        return (0.3, p_value, 4, {})

    monkeypatch.setattr(pp, "kpss", fake_kpss)
    assert bool(pp.kpss_stationarity_test([1.0, 2.0], 0.05)) is expected
    assert seen["regression"] == "c"


@pytest.mark.parametrize("name", ["ADF", None, "pp"])
def test_unknown_test_name_runs_no_test(monkeypatch, name):
    def boom(*a, **k):
        raise AssertionError("no test may run")

    monkeypatch.setattr(pp, "kpss", boom)
    monkeypatch.setattr(pp, "adfuller", boom)
    assert pp.stationarity_test([1.0, 2.0, 3.0], 0.05, name) is False
    assert pp.recommend_ndiffs([1.0, 3.0, 2.0, 5.0], test_name=name) == 0


def test_stationarity_test_dispatch(monkeypatch):
    monkeypatch.setattr(pp, "kpss_stationarity_test", lambda s, a: "kpss-answer")
    monkeypatch.setattr(pp, "adf_stationarity_test", lambda s, a: "adf-answer")
    assert pp.stationarity_test([1.0], 0.05) == "kpss-answer"
    assert pp.stationarity_test([1.0], 0.05, "adf") == "adf-answer"


# ---------------------------------------------------------------- recommend_ndiffs

def test_recommend_ndiffs_constant_series_runs_no_test(monkeypatch):
    monkeypatch.setattr(pp, "stationarity_test", lambda *a: pytest.fail("no test for a constant series"))
    assert pp.recommend_ndiffs([4.0] * 30) == 0


def test_recommend_ndiffs_linear_trend_stops_at_constant_differences(monkeypatch):
    calls = []
    monkeypatch.setattr(pp, "stationarity_test", lambda x, a, n: calls.append(len(x)) or True)
    assert pp.recommend_ndiffs(np.arange(1.0, 51.0)) == 1
    assert calls == [50]


@pytest.mark.parametrize("max_d, expected", [(5, 5), (2, 2), (0, 0), (-1, 0)])
def test_recommend_ndiffs_capped_by_max_d(monkeypatch, max_d, expected):
    monkeypatch.setattr(pp, "stationarity_test", lambda *a: True)
    x = np.random.default_rng(0).standard_normal(60)
    assert pp.recommend_ndiffs(x, max_d=max_d) == expected


@pytest.mark.filterwarnings("ignore::statsmodels.tools.sm_exceptions.InterpolationWarning")
def test_recommend_ndiffs_real_tests():
    rng = np.random.default_rng(5)
    noise = rng.standard_normal(300)
    assert pp.recommend_ndiffs(noise) == 0
    walk = np.cumsum(rng.standard_normal(300)) * 5
    assert pp.recommend_ndiffs(walk) >= 1
    assert pp.recommend_ndiffs(walk, test_name="adf") == 0  # the complement rule almost never asks


def test_recommend_ndiffs_empty():
    with pytest.raises(IndexError):
        pp.recommend_ndiffs([])


@pytest.mark.parametrize("x, error", [("abc", ValueError), ([object(), 1.0], TypeError)])
def test_acf_of_values_that_are_not_numbers_raises_numpys_error(x, error):
    with pytest.raises(error) as info:
        pp.acf(x, 1)
    assert "error_already_set" not in str(info.value)


def test_library_warning_names_the_calling_line():
    # statsmodels warns for its caller (stacklevel=2); kpss is called from C++ inside the
    # wrapper, and the warning names this test's line, not the extension.
    from statsmodels.tools.sm_exceptions import InterpolationWarning

    with pytest.warns(InterpolationWarning) as record:
        line = inspect.currentframe().f_lineno + 1
        pp.kpss_stationarity_test(np.arange(100.0), 0.05)
    assert {(w.filename, w.lineno) for w in record} == {(__file__, line)}
