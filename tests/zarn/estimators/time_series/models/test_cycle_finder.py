"""Trend filters and period detection of cycle_finder."""
import math

import numpy as np
import pytest
from scipy import signal, stats
from scipy.interpolate import LSQUnivariateSpline

from velmora.zarn.estimators.time_series.models import cycle_finder as cf


def seasonal(n, period, seed=0, noise=0.5, trend=0.01):
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    return 5 * np.sin(2 * np.pi * t / period) + trend * t + rng.normal(0.0, noise, n)


def median_loop(data, window):
    """The running median spelled out with numpy.median, one window at a time."""
    out = np.copy(data)
    k = window // 2
    for i in range(k, len(data) - k):
        out[i] = np.median(data[max(0, i - k):i + k + 1])
    return out


SERIES_24 = np.sin(np.arange(24) * 2 * np.pi / 6) + 0.3 * np.cos(np.arange(24) * 2 * np.pi / 4) + 0.1 * np.arange(24)


# ---------------------------------------------------------------- median_filter

def test_median_filter_worked_example():
    out = cf.median_filter([1, 9, 2, 8, 3], 3)
    assert out.tolist() == [1, 2, 8, 3, 3]
    assert out.dtype == np.array([1]).dtype


@pytest.mark.parametrize("window", [0, 1, 5, 9])
def test_median_filter_returns_an_equal_copy_when_no_window_fits(window):
    # windows 0 and 1 take the median of one value; 5 and 9 do not fit in 4 values
    data = np.array([3.0, -1.0, 7.0, 2.0])
    out = cf.median_filter(data, window)
    assert out is not data
    np.testing.assert_array_equal(out, data)


def test_median_filter_even_window_acts_as_the_next_odd_one():
    data = seasonal(60, 7, seed=3)
    np.testing.assert_array_equal(cf.median_filter(data, 4), cf.median_filter(data, 5))


@pytest.mark.parametrize("window", [3, 7, 31, 201])
def test_median_filter_matches_numpy_median_with_nan_and_ties(window):
    rng = np.random.default_rng(window)
    data = np.round(rng.normal(0, 3, 400))  # many ties
    data[[17, 250]] = np.nan
    data[[100, 101]] = [np.inf, -np.inf]
    before = data.copy()
    np.testing.assert_array_equal(cf.median_filter(data, window), median_loop(data, window))
    np.testing.assert_array_equal(data, before)


def test_median_filter_keeps_integer_type():
    data = np.array([5, 1, 4, 2, 8, 7, 3], dtype=np.int32)
    out = cf.median_filter(data, 3)
    assert out.dtype == np.int32
    assert out.tolist() == median_loop(data, 3).tolist()


def test_median_filter_refuses_a_negative_window():
    with pytest.raises(ValueError):
        cf.median_filter(np.arange(10.0), -3)


# ---------------------------------------------------------------- spline_filter

@pytest.mark.parametrize("n,nsegs,knots", [
    (101, 3, [20.0, 40.0, 60.0]),
    (101, 1, [100 / 3]),
    (101, 0, [100 / 3]),
    (50, 5, [49 * j / 7 for j in range(1, 6)]),
])
def test_spline_filter_knots(monkeypatch, n, nsegs, knots):
    seen = {}

    class Spy(LSQUnivariateSpline):
        def __init__(self, x, y, t, *args, **kwargs):
            seen["knots"] = np.asarray(t).tolist()
            super().__init__(x, y, t, *args, **kwargs)

    monkeypatch.setattr(cf, "LSQUnivariateSpline", Spy)
    cf.spline_filter(seasonal(n, 12), nsegs)
    np.testing.assert_allclose(seen["knots"], knots)


def test_spline_filter_is_scipys_least_squares_spline():
    data = seasonal(300, 24, seed=1)
    index = np.arange(300)
    knots = np.linspace(0, 299, 7)[1:-2]
    expected = LSQUnivariateSpline(index, data, knots)(index)
    out = cf.spline_filter(data, 4)
    assert out.dtype == np.float64
    np.testing.assert_array_equal(out, expected)


def test_spline_filter_reproduces_a_cubic():
    t = np.arange(40.0)
    data = 0.01 * t ** 3 - 0.5 * t + 2
    np.testing.assert_allclose(cf.spline_filter(data, 3), data, atol=1e-9)


# ---------------------------------------------------------------- aglet

def test_aglet_ends_follow_theil_sen_lines():
    src = np.array([4.0, 1.0, 3.0, 9.0, 2.0, 6.0, 5.0, 8.0, 0.0, 7.0])
    before = src.copy()
    left = stats.theilslopes(src[:5])[0]
    right = stats.theilslopes(src[-5:])[0]
    out = cf.aglet(src, 5)
    expected = src.copy()
    expected[0] = src[2] - 2 * left
    expected[1] = src[2] - left
    expected[8] = src[7] + right
    expected[9] = src[7] + 2 * right
    np.testing.assert_allclose(out, expected, rtol=0, atol=1e-12)
    np.testing.assert_array_equal(src, before)


def test_aglet_makes_a_new_array_of_a_series():
    import pandas as pd

    src = pd.Series(seasonal(30, 6), copy=False)
    before = src.copy()
    out = cf.aglet(src, 7)
    assert not np.allclose(out[:3], before[:3]) and src.equals(before)


def test_aglet_leaves_a_straight_line_unchanged():
    line = 3.0 + 0.25 * np.arange(30)
    np.testing.assert_allclose(cf.aglet(line, 9), line, rtol=0, atol=1e-12)


def test_aglet_writes_into_a_given_destination():
    src = seasonal(20, 5)
    dst = np.zeros(20)
    out = cf.aglet(src, 7, dst)
    assert out is dst
    np.testing.assert_array_equal(dst[3:17], 0.0)
    assert np.all(dst[:3] != 0.0) and np.all(dst[17:] != 0.0)


def test_aglet_ends_are_truncated_into_an_integer_destination():
    src = np.array([0, 1, 1, 2, 2, 3, 3, 4, 4, 5])  # slopes 0.5
    out = cf.aglet(src, 5)
    assert out.dtype == src.dtype
    assert out.tolist() == [0, 0, 1, 2, 2, 3, 3, 4, 4, 5]


@pytest.mark.parametrize("window,n,error", [(1, 10, ValueError), (0, 10, ValueError), (7, 3, IndexError)])
def test_aglet_errors_leave_the_destination_alone(window, n, error):
    src = np.arange(float(n))
    dst = src.copy()
    with pytest.raises(error):
        cf.aglet(src, window, dst)
    np.testing.assert_array_equal(dst, src)


# ---------------------------------------------------------------- fit_median_trend

@pytest.mark.parametrize("period,window", [(4, 7), (3.7, 5), (2.5, 3)])
def test_fit_median_trend_window(period, window):
    data = seasonal(80, 6, seed=2)
    expected = cf.aglet(median_loop(data, window), window)
    np.testing.assert_array_equal(cf.fit_median_trend(data, period=period), expected)


# ---------------------------------------------------------------- periodogram

def test_periodogram_worked_example():
    periods, power = cf.periodogram(SERIES_24)
    assert periods.tolist() == [12, 6, 4]
    _, welch = signal.welch(SERIES_24, 1.0, scaling="spectrum", nperseg=12)
    assert power[0] == 0.0
    np.testing.assert_array_equal(power[1:], welch[2:4])


def test_periodogram_merges_equal_periods_keeping_the_larger_power():
    periods, power = cf.periodogram(SERIES_24, min_period=2)
    assert periods.tolist() == [12, 6, 4, 3, 2]
    _, welch = signal.welch(SERIES_24, 1.0, scaling="spectrum", nperseg=12)
    assert power[-1] == max(welch[5], welch[6])


def test_periodogram_keeps_the_long_end_when_no_period_reaches_max_period():
    periods, power = cf.periodogram(SERIES_24, max_period=20)
    assert periods.tolist() == [12, 6, 4]
    assert power[0] == 0.0


def test_periodogram_of_short_series():
    periods, power = cf.periodogram(np.array([1.0, 3.0, 2.0]))
    assert len(periods) == 0 and len(power) == 0
    with pytest.raises(ValueError):
        cf.periodogram(np.array([1.0, 3.0]))


# ---------------------------------------------------------------- periodogram_peaks

def test_periodogram_peaks_is_none_without_power_or_above_the_largest():
    assert cf.periodogram_peaks(np.full(50, 3.0)) is None
    assert cf.periodogram_peaks(seasonal(200, 10), thresh=1.01) is None


def test_periodogram_peaks_records_and_order():
    data = seasonal(300, 10, noise=0.2)
    periods, power = cf.periodogram(data)
    peaks = cf.periodogram_peaks(data, thresh=0.0)
    # every entry with power, strongest first, with its neighbours as the search range
    assert [p[0] for p in peaks] == [periods[i] for i in np.argsort(-power, kind="stable") if power[i] != 0]
    for period, pw, lo, hi in peaks:
        i = periods.tolist().index(period)
        assert pw == power[i]
        assert lo == periods[min(i + 1, len(periods) - 1)]
        assert hi == periods[max(i - 1, 0)]
    strongest = cf.periodogram_peaks(data, thresh=1.0)
    assert len(strongest) == 1 and strongest[0][0] == 10


def test_periodogram_peaks_ties_go_to_the_longer_period():
    # a sum of two equal cosines at whole-bin frequencies of the segment has equal power
    n = 240
    t = np.arange(n)
    data = np.cos(2 * np.pi * t / 20) + np.cos(2 * np.pi * t / 10)
    periods, power = cf.periodogram(data)
    i20, i10 = periods.tolist().index(20), periods.tolist().index(10)
    assert math.isclose(power[i20], power[i10])
    peaks = cf.periodogram_peaks(data, thresh=0.5)
    first = 20 if power[i20] >= power[i10] else 10
    assert peaks[0][0] == first


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_periodogram_peaks_refuses_non_finite_values(bad):
    data = seasonal(100, 8)
    data[40] = bad
    with pytest.raises(ValueError):
        cf.periodogram_peaks(data)
    with pytest.raises(ValueError):
        cf.guess_period(data)


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_overflowing_spectrum_ends_the_peak_search_and_is_refused_by_guess_period():
    data = np.sin(np.arange(200) * 2 * np.pi / 10) * 1e200  # finite, but its power is not
    peaks = cf.periodogram_peaks(data)
    assert len(peaks) == len(cf.periodogram(data)[0]) - 1  # all but the zeroed one-segment period
    with pytest.raises(ValueError):
        cf.guess_period(data)


@pytest.mark.parametrize("thresh", [0.0, -2.0])
def test_periodogram_peaks_ends_with_a_threshold_of_zero_or_less(thresh):
    data = seasonal(200, 10)
    periods, power = cf.periodogram(data)
    peaks = cf.periodogram_peaks(data, thresh=thresh)
    assert len(peaks) == np.count_nonzero(power)


# ---------------------------------------------------------------- generalized_cross_validation_error

@pytest.mark.parametrize("data,period,mse,seasons", [
    ([1.0, 2.0, 3.0, 4.0], 2, 4.0, [2.0, 3.0]),
    ([1.0, 5.0, 1.0, 5.0], 2, 0.0, [1.0, 5.0]),
    ([1.0, 2.0, 3.0, 4.0], 3, math.nan, [2.5, 2.0, 3.0]),
])
def test_generalized_cross_validation_error(data, period, mse, seasons):
    cv_mse, out = cf.generalized_cross_validation_error(np.array(data), period)
    assert (math.isnan(cv_mse) and math.isnan(mse)) or cv_mse == mse
    np.testing.assert_array_equal(out, seasons)


def test_generalized_cross_validation_error_is_the_leave_one_out_error():
    data = seasonal(50, 7, seed=5)
    errors = []
    for i in range(50):
        same = [j for j in range(i % 7, 50, 7) if j != i]
        errors.append((data[i] - data[same].mean()) ** 2)
    cv_mse, _ = cf.generalized_cross_validation_error(data, 7)
    assert math.isclose(cv_mse, np.mean(errors), rel_tol=1e-10)


@pytest.mark.parametrize("period", [0, -1])
def test_generalized_cross_validation_error_refuses_periods_below_one(period):
    with pytest.raises(ValueError):
        cf.generalized_cross_validation_error(np.arange(10.0), period)


# ---------------------------------------------------------------- guess_period

@pytest.mark.parametrize("n,period", [(500, 12), (1000, 24), (3000, 7), (2000, 50)])
def test_guess_period_finds_the_season(n, period):
    assert cf.guess_period(seasonal(n, period, seed=n)) == period


@pytest.mark.parametrize("data", [np.full(40, 2.5), np.arange(6.0), np.array([1.0, 4.0, 2.0, 8.0, 5.0, 7.0, 1.0, 3.0])])
def test_guess_period_without_a_period(data):
    result = cf.guess_period(data)
    assert result == 0 and type(result) is int


def test_guess_period_on_noise_stays_in_the_searched_range():
    rng = np.random.default_rng(11)
    for _ in range(5):
        data = rng.normal(size=300)
        p = cf.guess_period(data, periodogram_thresh=0.2)
        assert p == 0 or 4 <= p <= 150


def test_guess_period_max_period_only_sizes_the_median_trend():
    data = seasonal(600, 30, seed=4)
    assert cf.guess_period(data, max_period=40) == cf.guess_period(data) == 30


@pytest.mark.parametrize("max_period, exc", [(-np.inf, OverflowError), (-1e300, ValueError), (-(10**30), ValueError),
                                             (1, ValueError)])
def test_guess_period_refuses_a_cap_that_leaves_no_window(max_period, exc):
    with pytest.raises(exc):
        cf.guess_period(np.arange(20.0), max_period=max_period)


def test_guess_period_keeps_its_input():
    data = seasonal(400, 16)
    before = data.copy()
    cf.guess_period(data)
    np.testing.assert_array_equal(data, before)


@pytest.mark.parametrize(
    "call, match",
    [
        (lambda x: cf.generalized_cross_validation_error(x, 10**12), "period is too large"),
        (lambda x: cf.generalized_cross_validation_error(x, np.int64(10**12)), "period is too large"),
        (lambda x: cf.spline_filter(x, 10**12), "nsegs is too large"),
        (lambda x: cf.spline_filter(x, np.int64(10**12)), "nsegs is too large"),
    ],
)
def test_sizes_beyond_the_input_are_refused_before_allocating(call, match):
    with pytest.raises(ValueError, match=match):
        call(np.arange(20.0))
