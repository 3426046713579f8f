"""Autocorrelation features: auto_correlation, auto_covariance, partial_auto_correlation,
autocor_length and the aggregated autocorrelations, against statsmodels and numpy."""
import math

import numpy as np
import pytest
from statsmodels.tsa.stattools import acf, acovf, pacf

import velmora.zarn.transformers.feature_engineering.timeseries.functions as F

ONE_TO_EIGHT = np.arange(1.0, 9.0)
AGGREGATES = {
    F.agg_auto_correlation_mean: np.mean,
    F.agg_auto_correlation_median: np.median,
    F.agg_auto_correlation_std: np.std,
    F.agg_auto_correlation_var: np.var,
}


@pytest.fixture
def walk():
    return np.random.default_rng(11).normal(size=300).cumsum()


def direct_acf(x, nlags):
    """r_0 .. r_nlags by the plain definition: demeaned lag sums over n, divided by c_0."""
    xo = x - x.mean()
    c = np.array([np.dot(xo[: len(x) - k], xo[k:]) for k in range(nlags + 1)]) / len(x)
    return c / c[0]


def is_host_nan(v):
    return type(v) is float and math.isnan(v)


# ------------------------------------------------------------------ auto_correlation


@pytest.mark.parametrize("lag, expected", [(1, 5 / 7), (None, -11 / 21), (0, 1.0), (7, -12.25 / 5.25)])
def test_auto_correlation_worked_values(lag, expected):
    assert F.auto_correlation(ONE_TO_EIGHT, lag) == pytest.approx(expected, rel=1e-12)


def test_auto_correlation_matches_the_lag_estimator(walk):
    # sum of lagged products over (n - lag), divided by the population variance
    for lag in (1, 5, 40, 299):
        xo = walk - walk.mean()
        expected = np.sum(xo[: len(walk) - lag] * xo[lag:]) / ((len(walk) - lag) * np.var(walk))
        assert F.auto_correlation(walk, lag) == pytest.approx(expected, rel=1e-10)


@pytest.mark.parametrize("lag", [8, 9, 100])
def test_auto_correlation_lag_at_or_beyond_the_length_is_nan(lag):
    assert math.isnan(F.auto_correlation(ONE_TO_EIGHT, lag))


def test_auto_correlation_constant_series_is_nan():
    assert math.isnan(F.auto_correlation(np.full(10, 3.0), 1))


def test_auto_correlation_lag_checks():
    with pytest.raises(ValueError, match="lag"):
        F.auto_correlation(ONE_TO_EIGHT, -1)
    with pytest.raises(TypeError):
        F.auto_correlation(ONE_TO_EIGHT, 1.0)
    # a float lag beyond the length is caught by the length test first
    assert math.isnan(F.auto_correlation(ONE_TO_EIGHT, 9.5))


# ------------------------------------------------------------------ auto_covariance


def test_auto_covariance_worked_values():
    c = F.auto_covariance(ONE_TO_EIGHT)
    assert c.shape == (8,)
    np.testing.assert_allclose(c[:3], [5.25, 105 / 32, 23 / 16], rtol=1e-12)


@pytest.mark.parametrize("n", [2, 7, 300, 1250, 1251, 4000])
def test_auto_covariance_matches_statsmodels(n):
    x = np.random.default_rng(n).normal(size=n) * 3 + 1
    np.testing.assert_allclose(F.auto_covariance(x), acovf(x), rtol=1e-9, atol=1e-12)


def test_auto_covariance_constant_series_is_all_zero():
    np.testing.assert_array_equal(F.auto_covariance(np.full(5, 2.5)), np.zeros(5))


def test_auto_covariance_honours_a_replaced_stattools(monkeypatch):
    calls = []

    class Fake:
        @staticmethod
        def acovf(x):
            calls.append(x)
            return "replaced"

    monkeypatch.setattr(F, "stattools", Fake)
    assert F.auto_covariance([1.0, np.nan, 2.0]) == "replaced"
    np.testing.assert_array_equal(calls[0], [1.0, 2.0])


# ------------------------------------------------------------------ partial_auto_correlation


@pytest.mark.parametrize("n", [10, 50, 333])
def test_partial_auto_correlation_matches_statsmodels(n):
    x = np.random.default_rng(n).normal(size=n).cumsum()
    max_lag = min(int(10 * np.log10(n)), n // 2 - 1)
    expected = pacf(x, method="ld", nlags=max_lag)
    got = [F.partial_auto_correlation(x, k) for k in range(max_lag + 1)]
    np.testing.assert_allclose(got, expected, rtol=1e-9, atol=1e-12)
    # beyond the largest lag that is estimated: NaN
    assert math.isnan(F.partial_auto_correlation(x, max_lag + 1))


def test_partial_auto_correlation_lag_one_is_the_adjusted_ratio():
    assert F.partial_auto_correlation(ONE_TO_EIGHT, 1) == pytest.approx(5 / 7, rel=1e-12)


@pytest.mark.parametrize(
    "n, expected",
    [
        (2, 1.0),  # default lag 0
        (3, 1.0),
        (34, math.nan),  # default lag 16 above the largest estimated lag 15
        (1000, math.nan),
    ],
)
def test_partial_auto_correlation_default_lag(n, expected):
    x = np.random.default_rng(n).normal(size=n)
    got = F.partial_auto_correlation(x)
    assert got == expected or (math.isnan(expected) and math.isnan(got))


def test_partial_auto_correlation_default_lag_for_four_values_is_one():
    x = np.array([1.0, 3.0, 2.0, 5.0])
    assert F.partial_auto_correlation(x) == pytest.approx(F.partial_auto_correlation(x, 1), rel=1e-15)


def test_partial_auto_correlation_edges():
    assert is_host_nan(F.partial_auto_correlation([4.0]))
    constant = np.full(20, 1.5)
    assert F.partial_auto_correlation(constant, 0) == 1.0
    assert math.isnan(F.partial_auto_correlation(constant, 1))
    with pytest.raises(ValueError, match="lag"):
        F.partial_auto_correlation(ONE_TO_EIGHT, -2)


# ------------------------------------------------------------------ autocor_length


def test_autocor_length_worked_value():
    assert F.autocor_length(ONE_TO_EIGHT) == 2


def test_autocor_length_matches_the_first_crossing(walk):
    x = np.random.default_rng(3).normal(size=500)
    for series in (walk, x, np.sin(np.arange(200) / 7.0)):
        ac = acf(series, nlags=min(len(series) // 2, 100))
        below = np.nonzero(ac < np.exp(-1))[0]
        assert F.autocor_length(series) == (int(below[0]) if below.size else 1)


@pytest.mark.parametrize("n, period", [(130_000, 50.0), (130_000, 400.0), (600_000, 5.0)])
def test_autocor_length_of_long_series_across_the_switch_to_the_fft(n, period):
    # Long series scan the first lags directly and the rest, past a budget of products, by
    # FFT: the crossing found is the same wherever it lies.
    rng = np.random.default_rng(4)
    series = np.sin(np.arange(n) / period) + 0.1 * rng.normal(size=n)
    ac = acf(series, nlags=100, fft=True)
    below = np.nonzero(ac < np.exp(-1))[0]
    assert F.autocor_length(series) == (int(below[0]) if below.size else 1)


@pytest.mark.parametrize(
    "x, lags",
    [
        (np.full(6, 2.0), None),  # r_0 is NaN and so is every r_k: nothing qualifies
        (np.arange(100.0), 5),  # a trend stays correlated over the first lags
    ],
)
def test_autocor_length_is_one_when_nothing_crosses(x, lags):
    with np.errstate(invalid="ignore"):
        assert not np.any(acf(x, nlags=lags or len(x) // 2) < np.exp(-1))
    assert F.autocor_length(x, lags) == 1


def test_autocor_length_guard_and_types():
    got = F.autocor_length([np.nan, np.nan])
    assert got == 0 and type(got) is int
    assert type(F.autocor_length(ONE_TO_EIGHT)) is int
    assert F.autocor_length(ONE_TO_EIGHT, 2.0) == 2
    assert F.autocor_length(ONE_TO_EIGHT, 0) == 1
    with pytest.raises(ValueError, match="lags"):
        F.autocor_length(ONE_TO_EIGHT, -1)
    with pytest.raises(TypeError):
        F.autocor_length(ONE_TO_EIGHT, 2.5)
    # NaN kept in the series: no comparison succeeds
    assert F.autocor_length([1.0, np.nan, 3.0, 2.0], ignore_nan=False) == 1


# ------------------------------------------------------------------ aggregated autocorrelation


@pytest.mark.parametrize(
    "fn, expected",
    [
        (F.agg_auto_correlation_mean, 17 / 112),
        (F.agg_auto_correlation_median, 41 / 336),
        (F.agg_auto_correlation_var, 1389 / 12544),
        (F.agg_auto_correlation_std, math.sqrt(1389 / 12544)),
    ],
)
def test_aggregated_worked_values(fn, expected):
    assert fn(ONE_TO_EIGHT) == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("fn, agg", AGGREGATES.items())
@pytest.mark.parametrize("n, lag", [(300, None), (300, 7), (50, 200), (1250, None), (1251, None)])
def test_aggregated_match_statsmodels(fn, agg, n, lag):
    x = np.random.default_rng(n).normal(size=n).cumsum()
    nlags = n // 2 if lag is None else lag
    a = acf(x, fft=n > 1250, nlags=nlags)[1:]
    assert fn(x, lag) == pytest.approx(agg(a[:nlags]), rel=1e-9, abs=1e-12)


@pytest.mark.parametrize("fn", AGGREGATES)
def test_aggregated_edges(fn):
    assert is_host_nan(fn([]))
    assert is_host_nan(fn([np.nan, np.nan]))
    assert math.isnan(fn([2.0]))  # default lag 0: nothing to aggregate
    assert fn([2.0], 3) == 0.0  # the single autocorrelation 0
    assert math.isnan(fn(ONE_TO_EIGHT, 0))
    assert math.isnan(fn(np.full(5, 1.0)))  # c_0 = 0
    assert fn(ONE_TO_EIGHT, 8) == pytest.approx(fn(ONE_TO_EIGHT, 7), rel=1e-15)
    with pytest.raises(ValueError, match="lag"):
        fn(ONE_TO_EIGHT, -1)
    with pytest.raises(TypeError):
        fn(ONE_TO_EIGHT, 2.0)


@pytest.mark.parametrize("n, fft", [(1250, False), (1251, True)])
def test_aggregated_use_the_fft_above_the_threshold(monkeypatch, n, fft):
    seen = {}

    def spy(x, fft, nlags):
        seen["fft"] = fft
        return acf(x, fft=fft, nlags=nlags)

    monkeypatch.setattr(F, "acf", spy)
    F.agg_auto_correlation_mean(np.random.default_rng(0).normal(size=n))
    assert seen["fft"] is fft


def test_autocorrelations_of_ten_thousand_points_match_the_definition():
    x = np.random.default_rng(7).normal(size=10_000).cumsum()
    r = direct_acf(x, 5000)
    assert F.agg_auto_correlation_mean(x) == pytest.approx(np.mean(r[1:]), rel=1e-9)
    assert F.agg_auto_correlation_var(x, 100) == pytest.approx(np.var(r[1:101]), rel=1e-9)
    below = np.nonzero(r[:101] < np.exp(-1))[0]
    assert F.autocor_length(x) == (int(below[0]) if below.size else 1)
    xo = x - x.mean()
    np.testing.assert_allclose(F.auto_covariance(x)[:50], [np.dot(xo[: 10_000 - k], xo[k:]) / 10_000 for k in range(50)],
                               rtol=1e-9)
