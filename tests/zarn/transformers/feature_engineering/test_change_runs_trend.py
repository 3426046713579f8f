"""Runs and crossings, trend, and tiled-window and chunk features on worked cases, their
parameter rules and the short-series results."""
import math

import numpy as np
import pytest

import velmora.zarn.transformers.feature_engineering.timeseries.functions as F

NAN = float("nan")


def is_nan(v):
    return isinstance(v, float) and math.isnan(v)


# ---------------------------------------------------------------- runs and crossings

@pytest.mark.parametrize("x, above, below", [
    ([1, 2, 3], 2, 2),  # the middle value belongs to both strikes
    ([5, 1, 5, 5, 1], 2, 1),
    ([2, 2, 2], 3, 3),
    ([7], 0, 0),
    ([], 0, 0),
])
def test_longest_strikes(x, above, below):
    assert F.longest_strike_above_mean(x) == above and F.longest_strike_below_mean(x) == below
    assert type(F.longest_strike_above_mean(x)) is int


def test_longest_strike_is_zero_when_no_value_qualifies():
    # the mean of three 0.1 lies above 0.1 in double precision: no value is at or above it
    assert np.mean([0.1, 0.1, 0.1]) > 0.1
    assert F.longest_strike_above_mean([0.1, 0.1, 0.1]) == 0
    assert F.longest_strike_below_mean([0.1, 0.1, 0.1]) == 3
    # a kept NaN makes the mean NaN, so no value qualifies
    assert F.longest_strike_above_mean([1, NAN, 2], ignore_nan=False) == 0
    assert F.longest_strike_below_mean([1, NAN, 2], ignore_nan=False) == 0
    assert F.longest_strike_above_mean([np.inf, -np.inf, 1]) == 0


@pytest.mark.parametrize("x, mean_cross, median_cross", [
    ([1, 5, 2, 100], 1, 3),
    ([2, 2, 2], 0, 0),
    ([1, 2, 3], 1, 1),
    ([4], 0, 0),
])
def test_crossings(x, mean_cross, median_cross):
    assert F.mean_crossing_points(x) == mean_cross
    assert F.median_crossing_points(x) == median_cross


def test_crossings_with_a_kept_nan_are_zero():
    assert F.mean_crossing_points([1, 5, NAN, 0], ignore_nan=False) == 0
    assert F.median_crossing_points([1, 5, NAN, 0], ignore_nan=False) == 0


@pytest.mark.parametrize("x, want", [
    (list(range(11)), 2),  # edges -0.01, 1, 2, ..., 10: 0 and 1 share the first bin
    ([1, 1.5, 2, 10, 10, 10, 9.5], 4),
    ([3, 3, 3, 3], 4),
    ([0, 0], 2),
    ([5], 1),
    ([1, np.inf, 2], NAN),
    ([], NAN),
])
def test_flat_spots(x, want):
    got = F.flat_spots(x)
    assert is_nan(got) if is_nan(want) else (got == want and type(got) is int)


def test_flat_spots_kept_nan_splits_runs():
    assert F.flat_spots([1, NAN, 1], ignore_nan=False) == 1
    assert F.flat_spots([1, NAN, 1]) == 2
    assert is_nan(F.flat_spots([NAN, NAN], ignore_nan=False))  # no range to cut


def test_flat_spots_with_a_range_too_small_for_distinct_edges_is_nan():
    x = [1.0, 1.0 + 2.0 ** -52]
    assert is_nan(F.flat_spots(x))


def test_outlier_segment_count():
    x = [0.0] * 20 + [100.0] * 3
    assert F.outlier_segment_count(x) == pytest.approx(1 / 21)
    # outlying values on both sides of the band count together
    y = [0.0] * 30 + [100.0, -100.0, 100.0]
    assert F.outlier_segment_count(y) == pytest.approx(1 / 31)
    assert F.outlier_segment_count([5.0], 1) == 0.0 and type(F.outlier_segment_count([5.0], 1)) is not int
    assert F.outlier_segment_count([5.0]) == 0 and type(F.outlier_segment_count([5.0])) is int
    assert F.outlier_segment_count([1.0, 2.0, 3.0], 0) == 0.0
    assert F.outlier_segment_count([1.0, 2.0, NAN, 4.0], ignore_nan=False) == 0.0


def test_outlier_segment_count_parameter():
    with pytest.raises(TypeError):
        F.outlier_segment_count([1.0, 2.0, 3.0, 4.0], 2.0)
    assert F.outlier_segment_count([1.0, 2.0], 2.5) == 0  # shorter than the window: no window formed
    assert F.outlier_segment_count([1.0, 2.0, 3.0], np.int32(2)) == 0.0


def test_outlier_segment_count_long_series_matches_window_scan():
    rng = np.random.default_rng(3)
    x = rng.normal(size=5000)
    x[rng.random(5000) < 0.2] *= 30
    m, s = np.mean(x), np.std(x)
    out = (x > m + 2 * s) | (x < m - 2 * s)
    for c in (1, 2, 3, 5):
        windows = np.lib.stride_tricks.sliding_window_view(out, c).all(axis=1)
        assert F.outlier_segment_count(x, c) == windows.sum() / len(windows)


# ---------------------------------------------------------------- trend

@pytest.mark.parametrize("x, slope, r", [
    ([1, 3], 2.0, 1.0),
    ([3, 1], -2.0, -1.0),
    ([0, 1, 0, 1], 0.2, 1 / math.sqrt(5)),
    ([4, 4, 4], 0.0, 0.0),
    ([0.1, 0.1, 0.1, 0.1], 0.0, 0.0),
])
def test_regression(x, slope, r):
    assert F.trend_slop(x) == pytest.approx(slope, abs=1e-15)
    assert F.corr_coefficient(x) == pytest.approx(r, abs=1e-15)


def test_regression_guards_and_nan():
    for x in ([], [5.0]):
        assert is_nan(F.trend_slop(x)) and is_nan(F.corr_coefficient(x))
    assert F.trend_slop([1, NAN, 3]) == 2.0
    assert is_nan(F.trend_slop([1, NAN, 3], ignore_nan=False))
    assert is_nan(F.corr_coefficient([1, NAN, 3], ignore_nan=False))


@pytest.mark.parametrize("x, n, want", [
    (list(range(1, 9)), None, 0.5),  # n = 2: window 7, 8
    ([5] * 8, None, -0.5),  # one zero step, counted as down
    ([1, 2, 3], 10, 0.2),  # the whole series is the window
    ([1, 2, 3, 4], -1, -2.0),  # window 2, 3, 4 divided by -1
    ([1, 2, 3, 4], 1, 0.0),  # a window of one value has no step
    ([4, 3, 5, 6, 1], True, 0.0),
])
def test_pair_slope_trend(x, n, want):
    assert F.pair_slope_trend(x, n) == want


def test_pair_slope_trend_without_a_window_is_nan():
    # one to three values give a window of int(N / 4) = 0 values: no trend, no division by zero
    for x in ([1.0], [1.0, 2.0], [1.0, 2.0, 3.0]):
        assert is_nan(F.pair_slope_trend(x))
    assert is_nan(F.pair_slope_trend([1.0, 2.0, 3.0, 4.0], 0))
    assert is_nan(F.pair_slope_trend([]))


def test_pair_slope_trend_parameter_must_be_an_integer():
    with pytest.raises(TypeError):
        F.pair_slope_trend([1.0, 2.0, 3.0, 4.0], 2.0)
    assert F.pair_slope_trend([1.0, 2.0, 3.0, 4.0], np.int64(2)) == 0.5


# ---------------------------------------------------------------- tiles and chunks

@pytest.mark.parametrize("x, width, want", [
    ([1, 2, 3, 4], 2, 0.0),
    ([1, 2, 3, 5], 2, 1.125),
    ([1, 2, 3, 5, 100], 2, 1.125),  # the fifth value belongs to no tile
    ([1, 2, 3], 2, 0),
    ([1, 2, 3, 4], 0, 0),
    ([1, 2, 3, 4], -1, 0),
    ([1, 2, 3, 4], 1, NAN),  # one-value tiles have no sample variance
])
def test_lumpiness(x, width, want):
    got = F.lumpiness(x, width)
    if is_nan(want):
        assert is_nan(got)
    else:
        # the guard gives the integer 0, the computation a float
        assert got == want and isinstance(got, int) == isinstance(want, int)


@pytest.mark.parametrize("x, width, want", [
    ([1, 2, 3, 4], 1, 5 / 3),
    ([1, 2, 3, 5], 2, 3.125),
    ([7], 1, 0),
])
def test_stability(x, width, want):
    assert F.stability(x, width) == pytest.approx(want)


def test_tile_width_must_be_an_integer_once_the_tiles_are_laid_out():
    with pytest.raises(TypeError):
        F.lumpiness([1.0, 2.0, 3.0, 4.0, 5.0], 2.0)
    assert F.lumpiness([1.0, 2.0, 3.0], 2.0) == 0  # too short: no tile laid out


@pytest.mark.parametrize("x, kwargs, want", [
    ([1, 2, 3, 4], dict(num_segments=2, segment_focus=1), 25 / 30),
    ([1, 2, 3, 4, 5], dict(num_segments=3, segment_focus=2), 25 / 55),  # chunks of 2, 2, 1
    ([1, 2, 3], {}, 4 / 14),  # chunk 1 holds the second value
    ([1, 2, 3], dict(segment_focus=5), 0.0),  # an empty chunk
    ([1, 2, 3, 4], dict(num_segments=2, segment_focus=-1), 25 / 30),
    ([0, 0, 0], {}, NAN),
    ([1, 2, 3], dict(segment_focus=11), NAN),
    ([1, 2, 3], dict(segment_focus=10), NAN),
    ([1, 2, 3], dict(num_segments=0, segment_focus=-1), NAN),
])
def test_energy_ratio_by_chunks(x, kwargs, want):
    got = F.energy_ratio_by_chunks(x, **kwargs)
    assert is_nan(got) if is_nan(want) else got == pytest.approx(want)


def test_energy_ratio_by_chunks_focus_below_the_first_chunk():
    with pytest.raises(IndexError):
        F.energy_ratio_by_chunks([1.0, 2.0, 3.0], 2, -3)


@pytest.mark.parametrize("x, n_segments, mean, median", [
    (list(range(1, 10)), 3, [2.0, 5.0, 8.0], [2.0, 5.0, 8.0]),
    (list(range(1, 11)), 3, [2.5, 6.0, 9.0], [2.5, 6.0, 9.0]),  # every value is used
    ([1, 2, 3, 4, 5], 3, [1.5, 3.5, 5.0], [1.5, 3.5, 5.0]),
    ([1, 5, 2, 8, 3, 9, 4, 7, 6], 3, [8 / 3, 20 / 3, 17 / 3], [2.0, 8.0, 6.0]),
    ([1, 2, 3], 0, [], []),
])
def test_piecewise_aggregates_cover_the_whole_series(x, n_segments, mean, median):
    got = F.piecewise_aggregate_mean(x, n_segments)
    assert got.dtype == np.float64
    np.testing.assert_allclose(got, mean)
    np.testing.assert_allclose(F.piecewise_aggregate_median(x, n_segments), median)


def test_piecewise_aggregates_of_a_short_series_are_a_single_value():
    assert F.piecewise_aggregate_mean([1, 2]) == 1.5
    assert F.piecewise_aggregate_median([1, 2, 10], 4) == 2.0
    assert not isinstance(F.piecewise_aggregate_mean([1, 2]), np.ndarray)
    assert is_nan(F.piecewise_aggregate_mean([]))
    with pytest.raises(TypeError):
        F.piecewise_aggregate_mean([1.0, 2.0, 3.0, 4.0], 2.0)


def test_piecewise_aggregates_with_a_kept_nan():
    got = F.piecewise_aggregate_mean([1, 2, NAN, 4, 5, 6], 3, ignore_nan=False)
    np.testing.assert_array_equal(got, [1.5, NAN, 5.5])
    np.testing.assert_array_equal(F.piecewise_aggregate_median([1, 2, NAN, 4, 5, 6], 3, ignore_nan=False),
                                  [1.5, NAN, 5.5])
