"""Lag-product statistics: c3, time_reversal_asymmetry_statistic, cid_ce and _roll."""
import math

import numpy as np
import pytest

import velmora.zarn.transformers.feature_engineering.timeseries.functions as F


@pytest.fixture
def series():
    return np.random.default_rng(21).normal(size=257) * 2 + 0.5


def c3_reference(x, lag):
    n = len(x)
    return np.mean(x[2 * lag :] * x[lag : n - lag] * x[: n - 2 * lag])


def tras_reference(x, lag):
    n = len(x)
    return np.mean(x[2 * lag :] ** 2 * x[lag : n - lag] - x[lag : n - lag] * x[: n - 2 * lag] ** 2)


@pytest.mark.parametrize(
    "fn, x, lag, expected",
    [
        (F.c3, [1, 2, 3, 4, 5], None, 15.0),  # lag 2: 1 * 3 * 5
        (F.c3, [1, 2, 3, 4], 1, 15.0),
        (F.c3, [1, 2, 3], 0, 12.0),  # the mean of the cubes
        (F.c3, [2.0], None, 8.0),  # lag 0 on a single value: its cube
        (F.time_reversal_asymmetry_statistic, [1, 2, 3, 4], 1, 26.0),
        (F.time_reversal_asymmetry_statistic, [1, 2, 3, 4, 5], None, 72.0),
        (F.time_reversal_asymmetry_statistic, [2.0], None, 0.0),
    ],
)
def test_worked_values(fn, x, lag, expected):
    assert fn(np.asarray(x, float), lag) == expected


@pytest.mark.parametrize("lag", [0, 1, 3, 64, 128])
def test_c3_and_time_reversal_match_numpy(series, lag):
    assert F.c3(series, lag) == pytest.approx(c3_reference(series, lag), rel=1e-12)
    assert F.time_reversal_asymmetry_statistic(series, lag) == pytest.approx(tras_reference(series, lag), rel=1e-12,
                                                                            abs=1e-12)


def test_time_reversal_at_lag_zero_is_exactly_zero(series):
    assert F.time_reversal_asymmetry_statistic(series, 0) == 0.0


@pytest.mark.parametrize("fn", [F.c3, F.time_reversal_asymmetry_statistic])
@pytest.mark.parametrize(
    "x, lag",
    [
        ([], None),
        ([np.nan, np.nan], None),
        ([1, 2, 3, 4], None),  # even length: 2 * (n // 2) == n
        ([1, 2, 3, 4], 2),
        ([1, 2, 3, 4], 10**30),
        ([1, 2, 3, 4], 2.5),  # the guard returns before the lag is used
    ],
)
def test_guards_return_the_integer_zero(fn, x, lag):
    got = fn(np.asarray(x, float), lag)
    assert got == 0 and type(got) is int


@pytest.mark.parametrize("fn", [F.c3, F.time_reversal_asymmetry_statistic])
def test_lag_checks(fn):
    # a negative lag would wrap the products around the end of the series
    with pytest.raises(ValueError, match="lag"):
        fn([1.0, 2.0, 3.0, 4.0], -1)
    with pytest.raises(TypeError):
        fn([1.0, 2.0, 3.0, 4.0, 5.0], 1.0)


@pytest.mark.parametrize("fn", [F.c3, F.time_reversal_asymmetry_statistic])
def test_nan_kept_in_the_series_reaches_the_result(fn):
    assert math.isnan(fn([1.0, np.nan, 3.0, 4.0, 5.0], 1, ignore_nan=False))
    assert fn([1.0, np.nan, 2.0, 3.0, 4.0], 1) == fn([1.0, 2.0, 3.0, 4.0], 1)


@pytest.mark.parametrize(
    "x, normalize, expected",
    [
        ([1, 2, 4], False, math.sqrt(5)),
        ([1, 2, 4], True, math.sqrt(45 / 14)),
        ([1, 2, 3], True, math.sqrt(3)),
        ([3, 3, 3], False, 0.0),
        ([3, 3, 3], True, 0.0),
        ([7], False, 0.0),
    ],
)
def test_cid_ce_worked_values(x, normalize, expected):
    assert F.cid_ce(np.asarray(x, float), normalize) == pytest.approx(expected, rel=1e-14)


def test_cid_ce_matches_numpy(series):
    assert F.cid_ce(series) == pytest.approx(np.sqrt(np.sum(np.diff(series) ** 2)), rel=1e-12)
    z = (series - series.mean()) / series.std()
    assert F.cid_ce(series, True) == pytest.approx(np.sqrt(np.sum(np.diff(z) ** 2)), rel=1e-12)


def test_cid_ce_guards():
    assert math.isnan(F.cid_ce([])) and type(F.cid_ce([])) is float
    zero = F.cid_ce([2.0, 2.0], True)
    assert zero == 0.0 and type(zero) is float
    assert math.isnan(F.cid_ce([1.0, np.nan, 2.0], True, ignore_nan=False))


@pytest.mark.parametrize("shift, expected", [(1, [4, 1, 2, 3]), (-1, [2, 3, 4, 1]), (5, [4, 1, 2, 3]), (0, [1, 2, 3, 4])])
def test_roll(shift, expected):
    a = np.array([1, 2, 3, 4])
    out = F._roll(a, shift)
    np.testing.assert_array_equal(out, expected)
    np.testing.assert_array_equal(out, np.roll(a, shift))
    np.testing.assert_array_equal(a, [1, 2, 3, 4])  # the input is left as it was
