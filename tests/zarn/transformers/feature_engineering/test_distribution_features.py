"""Order-independent distribution features: each against numpy/scipy/pandas on the same
input, on NaN with ignore_nan true and false, on the short-series guards, and on the
worked examples of their behaviour."""
import math

import numpy as np
import pandas as pd
import pytest
import scipy.stats as st
from scipy.stats.mstats import gmean

import velmora.zarn.transformers.feature_engineering.timeseries.functions as F

NAN = np.nan
INF = np.inf

# The reference computations meet logarithms of negative numbers and 0/0 on purpose.
pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")


def _nearest(x, q):
    return np.percentile(x, q, method="nearest")


def _flux(lo, hi):
    return lambda x: (_nearest(x, hi) - _nearest(x, lo)) / (_nearest(x, 95) - _nearest(x, 5))


def _auto_bins(x):
    # The "auto" bin count: the smaller of the Freedman-Diaconis and Sturges widths (Sturges
    # alone where the interquartile range is 0) over the range; numpy's "auto" up to its
    # 2.2 releases (2.4 weighs the two rules otherwise).
    span = np.ptp(x)
    iqr = np.subtract(*np.percentile(x, [75, 25]))
    fd, sturges = 2.0 * iqr * len(x) ** (-1.0 / 3.0), span / (np.log2(len(x)) + 1.0)
    width = min(fd, sturges) if fd else sturges
    return int(np.ceil(span / width)) if width else 1


def _histogram_mode(x, bins="auto", numpy_auto=False):
    if isinstance(bins, str) and bins == "auto" and not numpy_auto:
        bins = _auto_bins(x)
    n, edges = np.histogram(x, bins=bins)
    centers = np.mean([edges[:-1], edges[1:]], axis=0)
    return np.mean(centers[np.where(n == n.max())])


def _small_kurtosis(x):
    n, m, s = len(x), np.mean(x), np.std(x)
    total = sum(((x - m) / s) ** 4)
    return n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * total - 3 * (n - 1) ** 2 / ((n - 2) * (n - 3))


def _g_skew(x):
    f3, f97 = np.percentile(x, 3), np.percentile(x, 97)
    return np.median(x[x <= f3]) + np.median(x[x >= f97]) - 2 * np.median(x)


def _amplitude(x):
    s, k = np.sort(x), math.ceil(0.05 * len(x))
    return (np.median(s[-k:]) - np.median(s[:k])) / 2.0


def _reoccurring(x, once):
    # numpy's sum over the distinct values in ascending order, a value seen once adding 0
    # (an infinity seen once too: 0 * inf would make the sum NaN)
    values, counts = np.unique(x, return_counts=True)
    counts[counts < 2] = 0
    if once:
        counts[counts > 1] = 1
    return np.sum(np.where(counts > 0, counts * values, 0.0))


def _anderson(x):
    return 1 / (1.0 + np.exp(-10 * (st.anderson(x).statistic - 0.3)))


def _buffer(x):
    med, amp = np.median(x), (np.max(x) - np.min(x)) / 10
    return np.sum((x > med - amp) & (x < med + amp)) / len(x)


# feature name -> reference computed with the libraries on the same (NaN-free) series
REFERENCES = {
    "mean": np.mean,
    "sum_values": np.sum,
    "minimum": np.min,
    "maximum": np.max,
    "median": np.median,
    "std": np.std,
    "variance": np.var,
    "count": len,
    "abs_energy": lambda x: sum(x * x),
    "sum_log_values": lambda x: np.sum(np.log(x[x != 0])),
    "trimmed_mean": lambda x: st.trim_mean(x, 0.1),
    "geometric_mean": gmean,
    "quantile": lambda x: np.quantile(x, 0.5),
    "quantile_25": lambda x: np.quantile(x, 0.25),
    "quantile_75": lambda x: np.quantile(x, 0.75),
    "quantile_range": lambda x: np.quantile(x, 0.75) - np.quantile(x, 0.25),
    "bowley_skewness": lambda x: (np.quantile(x, 0.75) + np.quantile(x, 0.25) - 2 * np.quantile(x, 0.5))
    / (np.quantile(x, 0.75) - np.quantile(x, 0.25)),
    "median_abs_dev": lambda x: np.median(np.abs(x - np.median(x))),
    "variance_larger_than_standard_deviation": lambda x: int(np.var(x) > np.sqrt(np.var(x))),
    "small_kurtosis": _small_kurtosis,
    "coefficient_variation": lambda x: np.std(x) / np.mean(x),
    "mean_variance": lambda x: np.std(x) / np.mean(x),
    "has_duplicate": lambda x: int(len(np.unique(x)) != len(x)),
    "has_duplicate_min": lambda x: int(np.sum(x == np.min(x)) >= 2),
    "has_duplicate_max": lambda x: int(np.sum(x == np.max(x)) >= 2),
    "ratio_unique_value_number_to_time_series_length": lambda x: len(np.unique(x)) / len(x),
    "unique_prop": lambda x: len(np.unique(x)) / len(x),
    "percentage_of_reoccurring_values_to_all_values": lambda x: pd.Series(x).value_counts()[
        lambda c: c > 1
    ].sum()
    / len(x),
    "percentage_of_reoccurring_datapoints_to_all_datapoints": lambda x: np.sum(
        np.unique(x, return_counts=True)[1] > 1
    )
    / len(np.unique(x)),
    "histogram_mode": _histogram_mode,
    "mle_gaussian": lambda x: np.array(st.norm.fit(x)),
    "mle_uniform": lambda x: np.array(st.uniform.fit(x)),
    "flux_percentile_ratio_mid20": _flux(40, 60),
    "flux_percentile_ratio_mid35": _flux(32.5, 67.5),
    "flux_percentile_ratio_mid50": _flux(25, 75),
    "flux_percentile_ratio_mid65": _flux(17.5, 82.5),
    "flux_percentile_ratio_mid80": _flux(10, 90),
    "percent_difference_flux_percentile": lambda x: (_nearest(x, 95) - _nearest(x, 5)) / np.median(x),
    "kurtosis": st.kurtosis,
    "skew": st.skew,
    "moments": lambda x: st.moment(x, 1) / np.std(x),
    "pearson_skewness": lambda x: 3 * (np.mean(x) - np.median(x)) / np.std(x),
    "g_skew": _g_skew,
    "symmetry_looking": lambda x: int(abs(np.mean(x) - np.median(x)) < 0.5 * (np.max(x) - np.min(x))),
    "anderson_darling": _anderson,
    "count_below_mean": lambda x: int(np.sum(x < np.mean(x))),
    "count_above_mean": lambda x: int(np.sum(x > np.mean(x))),
    "normalised_count_below_mean": lambda x: np.sum(x < np.mean(x)) / len(x),
    "normalised_count_above_mean": lambda x: np.sum(x > np.mean(x)) / len(x),
    "proportion_values_zero": lambda x: np.sum(x == 0) / len(x),
    "proportion_values_positive": lambda x: np.sum(x > 0) / len(x),
    "mean_abs_dev": lambda x: np.mean(np.abs(x - np.mean(x))),
    "median_buffer_range_percentage": _buffer,
    "percent_amplitude": lambda x: np.max(np.abs(x - np.median(x))) / np.median(x),
    "amplitude": _amplitude,
    "sum_of_reoccurring_data_points": lambda x: _reoccurring(x, once=False),
    "sum_of_reoccurring_values": lambda x: _reoccurring(x, once=True),
}

# Features whose kernel takes elementwise logarithms or powers: the libm routines may
# differ from numpy's in the last bit.
# trimmed_mean averages a sorted slice where the library averages a partitioned one.
LOOSE = {"sum_log_values", "geometric_mean", "anderson_darling", "small_kurtosis", "kurtosis", "skew", "trimmed_mean"}


def _series():
    rng = np.random.default_rng(6)
    return {
        "normal": rng.normal(3.0, 2.0, size=57),
        "repeats": np.round(rng.normal(0.0, 3.0, size=40)),
        # more than 128 values: the pairwise sums split in halves
        "long_skewed": rng.lognormal(size=300),
        "with_zeros": np.concatenate([np.zeros(5), rng.uniform(0.5, 4.0, size=20), [2.0, 2.0]]),
    }


SERIES = _series()


@pytest.mark.parametrize("series", sorted(SERIES))
@pytest.mark.parametrize("name", sorted(REFERENCES))
def test_main_path_against_the_libraries(name, series):
    x = SERIES[series]
    expected = REFERENCES[name](x.copy())
    got = getattr(F, name)(x)
    if isinstance(expected, (int, np.integer)) and not isinstance(expected, bool):
        assert got == expected
        return
    if name in LOOSE:
        np.testing.assert_allclose(got, expected, rtol=1e-12, atol=1e-300)
    else:
        np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("name", sorted(REFERENCES))
def test_list_and_series_inputs_give_the_array_result(name):
    x = SERIES["repeats"]
    fn = getattr(F, name)
    np.testing.assert_array_equal(fn(list(x)), fn(x))
    np.testing.assert_array_equal(fn(pd.Series(x)), fn(x))


@pytest.mark.parametrize("name", sorted(REFERENCES))
def test_ignore_nan_true_drops_nan_values(name):
    clean = SERIES["normal"]
    dirty = np.insert(clean, [0, 10, 30, 57], NAN)
    fn = getattr(F, name)
    np.testing.assert_array_equal(fn(dirty), fn(clean))


# value with ignore_nan false on a series holding a NaN (1, 1, NaN, 2, 5)
NAN_KEPT = {
    "count": 5,
    "sum_values": NAN,
    "abs_energy": NAN,
    "sum_log_values": NAN,
    "has_duplicate": 1,
    "has_duplicate_min": 0,
    "has_duplicate_max": 0,
    "ratio_unique_value_number_to_time_series_length": 4 / 5,
    "unique_prop": 4 / 5,
    "percentage_of_reoccurring_values_to_all_values": 2 / 5,
    "percentage_of_reoccurring_datapoints_to_all_datapoints": 1 / 4,
    "variance_larger_than_standard_deviation": 0,
    "symmetry_looking": 0,
    "count_below_mean": 0,
    "count_above_mean": 0,
    "normalised_count_below_mean": 0.0,
    "normalised_count_above_mean": 0.0,
    "proportion_values_zero": 0.0,
    "proportion_values_positive": 4 / 5,
    "median_buffer_range_percentage": 0.0,
}


@pytest.mark.parametrize("name", sorted(set(REFERENCES) - {"histogram_mode", "moments", "mle_gaussian", "mle_uniform"}))
def test_ignore_nan_false_keeps_nan_values(name):
    x = np.array([1.0, 1.0, NAN, 2.0, 5.0])
    got = getattr(F, name)(x, ignore_nan=False)
    expected = NAN_KEPT.get(name, NAN)
    np.testing.assert_array_equal(got, expected)


def test_nan_kept_in_fits_and_histogram_is_the_library_error():
    x = [1.0, NAN, 3.0]
    for fn in (F.mle_gaussian, F.mle_uniform):
        with pytest.raises(ValueError, match="non-finite"):
            fn(x, ignore_nan=False)
    with pytest.raises(ValueError, match="not finite"):
        F.histogram_mode(x, ignore_nan=False)
    assert np.isnan(F.moments(x, 1, False)) and np.isnan(F.moments(x, 0, False))


# guard value on an empty series (and on one of NaN values only, ignore_nan true)
INT_ZERO_GUARD = {
    "sum_log_values",
    "variance_larger_than_standard_deviation",
    "has_duplicate",
    "has_duplicate_min",
    "has_duplicate_max",
    "ratio_unique_value_number_to_time_series_length",
    "percentage_of_reoccurring_values_to_all_values",
    "percentage_of_reoccurring_datapoints_to_all_datapoints",
    "symmetry_looking",
    "sum_of_reoccurring_data_points",
    "sum_of_reoccurring_values",
}
NO_GUARD = {"count": 0, "sum_values": 0.0, "median_abs_dev": NAN}
GUARDED = sorted(set(REFERENCES) - set(NO_GUARD))


@pytest.mark.parametrize("series", [[], [NAN, NAN]])
@pytest.mark.parametrize("name", GUARDED)
def test_guard_values(name, series):
    got = getattr(F, name)(series)
    if name in INT_ZERO_GUARD:
        assert got == 0 and type(got) is int
    else:
        assert type(got) is float and math.isnan(got)


@pytest.mark.parametrize("name, expected", sorted(NO_GUARD.items()))
def test_features_without_guard(name, expected):
    np.testing.assert_array_equal(getattr(F, name)([]), expected)
    assert F.count_nan([]) == 0


def test_count_and_count_nan():
    x = [1.0, NAN, 3.0]
    assert (F.count(x), F.count(x, False), F.count_nan(x)) == (2, 3, 1)
    assert type(F.count(x)) is int and type(F.count_nan(x)) is int
    assert F.mean(x) == 2.0 and np.isnan(F.mean(x, False))


def test_results_are_numpy_scalars_like_the_library_calls():
    x = [1.0, 2.0, 4.0]
    assert type(F.mean(x)) is np.float64 and type(F.quantile(x)) is np.float64
    assert isinstance(F.mle_gaussian(x), np.ndarray) and F.mle_gaussian(x).shape == (2,)


# ---------------------------------------------------------------- mended faults


@pytest.mark.parametrize("x", [[1.0], [1.0, 2.0], [1.0, 2.0, 3.0], [NAN, 1.0, 2.0, NAN]])
def test_small_kurtosis_short_series_returns_the_guard(x):
    got = F.small_kurtosis(x)
    assert type(got) is float and math.isnan(got)


def test_small_kurtosis_from_four_values():
    assert F.small_kurtosis([1, 2, 3, 4]) == pytest.approx(8.3667, abs=1e-4)
    assert np.isnan(F.small_kurtosis([2, 2, 2, 2]))


@pytest.mark.parametrize(
    "x, zero, positive",
    [
        ([0, 0, 1, 2], 0.5, 0.5),
        ([1, -2, 3, 0], 0.25, 0.5),
        ([5, 7], 0.0, 1.0),
        ([-0.0, -3.0], 0.5, 0.0),
    ],
)
def test_proportions_are_shares_of_values(x, zero, positive):
    assert F.proportion_values_zero(x) == zero
    assert F.proportion_values_positive(x) == positive


def test_proportion_with_nan_counts_it_in_the_length_only():
    assert F.proportion_values_positive([2.0, NAN]) == 1.0
    assert F.proportion_values_positive([2.0, NAN], ignore_nan=False) == 0.5


@pytest.mark.parametrize(
    "x, expected",
    [
        ([1, 2, 3, 4], 0.0),
        ([1, 2, 3, 10], 3 * (4 - 2.5) / math.sqrt(12.5)),
        ([10, 3, 2, 1], 3 * (4 - 2.5) / math.sqrt(12.5)),
        ([-4, 1, 1, 2], 3 * (0 - 1) / math.sqrt(5.5)),
    ],
)
def test_pearson_skewness_is_zero_for_symmetric_series(x, expected):
    assert F.pearson_skewness(x) == pytest.approx(expected, abs=1e-12)


def test_pearson_skewness_of_equal_values_is_nan():
    for x in ([2, 2, 2], [-2, -2, -2], [0, 0, 0], [5]):
        assert np.isnan(F.pearson_skewness(x))


# ---------------------------------------------------------------- basic aggregates


def test_basic_aggregate_examples():
    assert F.variance([1, 2, 3, 4]) == 1.25 and F.std([1, 2, 3, 4]) == math.sqrt(1.25)
    assert F.abs_energy([1, 2, 3]) == 14
    assert F.trimmed_mean([1, 2, 3, 4, 100], 0.2) == 3.0
    assert F.trimmed_mean(list(range(10))) == 4.5


def test_abs_energy_adds_squares_in_order():
    x = np.array([1e16, 1.0, -1e16, 1.0])
    assert F.abs_energy(x) == sum(x * x)


@pytest.mark.parametrize(
    "x, expected, kind",
    [([0, 0], 0, int), ([0, 1], 0.0, np.float64), ([-1, 2], NAN, np.float64), ([0, NAN], 0, int), ([1, math.e], 1.0, np.float64)],
)
def test_sum_log_values(x, expected, kind):
    got = F.sum_log_values(x)
    assert type(got) is kind
    np.testing.assert_array_equal(got, expected)


def test_sum_log_values_drops_zeros_whatever_ignore_nan_says():
    assert F.sum_log_values([0.0, 1.0, math.e], ignore_nan=False) == pytest.approx(1.0)


@pytest.mark.parametrize("x, expected", [([1, 0, 4], 0.0), ([1, -1, 4], NAN), ([2, 8], 4.0), ([INF, 1], INF)])
def test_geometric_mean_edges(x, expected):
    np.testing.assert_allclose(F.geometric_mean(x), expected)
    np.testing.assert_allclose(F.geometric_mean(x), gmean(np.array(x, float)))


def test_trimmed_mean_refused_proportion_is_the_library_error():
    with pytest.raises(ValueError, match="Proportion too big"):
        F.trimmed_mean([1, 2, 3], 0.7)
    assert np.isnan(F.trimmed_mean([1, 2, 3, 4], 0.5))


# ---------------------------------------------------------------- dispersion, quantiles, shape


def test_quantile_examples():
    x = [1, 2, 3, 10]
    assert (F.quantile(x, 0.25), F.quantile(x), F.quantile(x, 0.75)) == (1.75, 2.5, 4.75)
    assert (F.quantile_25(x), F.quantile_75(x), F.quantile_range(x)) == (1.75, 4.75, 3.0)
    assert F.bowley_skewness(x) == 0.5
    assert F.bowley_skewness([1, 2, 3, 4]) == 0
    assert np.isnan(F.bowley_skewness([3, 3, 3]))
    assert F.quantile([7.0], 0.9) == 7.0


def test_quantile_level_sequences_and_refused_levels():
    np.testing.assert_array_equal(F.quantile([1, 2, 3], [0.1, 0.9]), np.quantile([1, 2, 3], [0.1, 0.9]))
    with pytest.raises(ValueError):
        F.quantile([1, 2, 3], 1.5)
    with pytest.raises(ValueError):
        F.quantile([1, 2, 3], NAN)
    assert np.isnan(F.quantile([], 1.5))


def test_quartile_measures_pass_ignore_nan_on():
    x = [1.0, NAN, 3.0, 4.0]
    assert F.quantile_25(x) == np.quantile([1, 3, 4], 0.25)
    assert np.isnan(F.quantile_25(x, ignore_nan=False))
    assert np.isnan(F.quantile_range(x, False)) and np.isnan(F.bowley_skewness(x, False))


def test_quartile_measures_call_quantile_by_its_module_name(monkeypatch):
    calls = []

    def fake(x, q=0.5, ignore_nan=True):
        calls.append((q, ignore_nan))
        return q * 10

    monkeypatch.setattr(F, "quantile", fake)
    assert F.quantile_25([1, 2], False) == 2.5
    assert F.quantile_range([1, 2]) == 5.0
    assert F.bowley_skewness([1, 2]) == (7.5 + 2.5 - 10) / 5
    assert calls == [(0.25, False), (0.75, True), (0.25, True), (0.25, True), (0.5, True), (0.75, True)]


def test_median_abs_dev_and_variance_flag():
    assert F.median_abs_dev([1, 2, 3, 4, 100]) == 1.0
    assert [F.variance_larger_than_standard_deviation(x) for x in ([1, 2, 3, 4], [1, 2], [0, 2])] == [1, 0, 0]


@pytest.mark.parametrize("k, expected", [(1, math.sqrt(1.25) / 2.5), (2, 1.25 / 6.25), (0, 1.0), (-1, NAN), (-0.5, NAN)])
def test_coefficient_variation_orders(k, expected):
    np.testing.assert_allclose(F.coefficient_variation([1, 2, 3, 4], k), expected)


def test_coefficient_variation_edges():
    assert F.coefficient_variation([-1, 1]) == INF
    assert F.mean_variance([1, 2, 3, 4]) == F.coefficient_variation([1, 2, 3, 4])
    with pytest.raises(TypeError):
        F.coefficient_variation([1, 2], "a")
    assert np.isnan(F.coefficient_variation([], "a"))


def test_fits():
    np.testing.assert_allclose(F.mle_gaussian([1, 2, 3, 4]), [2.5, math.sqrt(1.25)])
    np.testing.assert_array_equal(F.mle_uniform([1, 2, 3, 4]), [1.0, 3.0])
    np.testing.assert_array_equal(F.mle_gaussian([1, 2, 3, 4]), st.norm.fit(np.array([1.0, 2, 3, 4])))


# ---------------------------------------------------------------- repetition and mode


@pytest.mark.parametrize(
    "x, flags, shares, reoccurring",
    [
        ([1, 1, 2, 3], (1, 1, 0), (0.75, 0.75), (0.5, 1 / 3)),
        ([5, 5, 5], (1, 1, 1), (1 / 3, 1 / 3), (1.0, 1.0)),
        ([1, 2, 3], (0, 0, 0), (1.0, 1.0), (0.0, 0.0)),
        ([7], (0, 0, 0), (1.0, 1.0), (0.0, 0.0)),
    ],
)
def test_repetition_examples(x, flags, shares, reoccurring):
    assert (F.has_duplicate(x), F.has_duplicate_min(x), F.has_duplicate_max(x)) == flags
    assert (F.ratio_unique_value_number_to_time_series_length(x), F.unique_prop(x)) == pytest.approx(shares)
    assert (
        F.percentage_of_reoccurring_values_to_all_values(x),
        F.percentage_of_reoccurring_datapoints_to_all_datapoints(x),
    ) == pytest.approx(reoccurring)


def test_zero_and_negative_zero_are_one_value():
    assert F.has_duplicate([0.0, -0.0]) == 1 and F.sum_of_reoccurring_data_points([0.0, -0.0, 1.0]) == 0.0


@pytest.mark.parametrize(
    "x, bins, expected",
    [
        ([0, 0, 3, 3], 3, 1.5),
        ([0, 0, 1, 2, 3, 3], 3, 2.5),
        ([4.0, 4.0, 4.0], "auto", 4.0),
        ([7.0], "auto", 7.0),
        ([1, 2, 3, 9], "fd", None),
        ([1, 2, 3, 9], [0, 2, 10], None),
        ([1, 2, 3, 9], np.int64(2), None),
        ([1e-300, 2e-300, 5e-300], "auto", None),
        ([1e300, -1e300, 0.0], 4, None),
    ],
)
def test_histogram_mode(x, bins, expected):
    got = F.histogram_mode(x, bins)
    np.testing.assert_array_equal(got, _histogram_mode(np.array(x, float), bins) if expected is None else expected)


@pytest.mark.exact_peer_output("numpy")
@pytest.mark.parametrize("series", sorted(SERIES))
def test_histogram_mode_auto_is_numpys_auto(series):
    x = SERIES[series]
    np.testing.assert_array_equal(F.histogram_mode(x), _histogram_mode(x, numpy_auto=True))


def test_histogram_mode_refused_bins_are_the_library_error():
    with pytest.raises(ValueError):
        F.histogram_mode([1, 2, 3], 0)
    with pytest.raises(ValueError):
        F.histogram_mode([1, 2, 3], "nope")
    with pytest.raises(TypeError):
        F.histogram_mode([1, 2, 3], 2.5)
    with pytest.raises(ValueError):
        F.histogram_mode([1.0, INF])


# ---------------------------------------------------------------- flux percentiles


def test_flux_percentile_examples():
    x = np.random.default_rng(0).permutation(np.arange(11.0))
    got = [
        F.flux_percentile_ratio_mid20(x),
        F.flux_percentile_ratio_mid35(x),
        F.flux_percentile_ratio_mid50(x),
        F.flux_percentile_ratio_mid65(x),
        F.flux_percentile_ratio_mid80(x),
        F.percent_difference_flux_percentile(x),
    ]
    assert got == pytest.approx([0.2, 0.4, 0.6, 0.6, 0.8, 2.0])


def test_flux_percentile_degenerate_series():
    assert np.isnan(F.flux_percentile_ratio_mid50([3.0, 3.0]))
    assert F.percent_difference_flux_percentile([3.0, 3.0]) == 0.0
    assert np.isnan(F.percent_difference_flux_percentile([0.0]))
    assert F.flux_percentile_ratio_mid80([1.0, 5.0]) == 1.0
    assert F.percent_difference_flux_percentile([1.0, 5.0]) == 4.0 / 3.0
    assert F.percent_difference_flux_percentile([-1, 0, 1]) == INF


# ---------------------------------------------------------------- moments and skewness


def test_moment_examples():
    x = [1, 2, 3, 10]
    assert F.kurtosis(x) == pytest.approx(348.5 / 156.25 - 3)
    assert F.skew(x) == pytest.approx(45 / 12.5**1.5)
    assert F.moments(x, 3) == pytest.approx(45 / math.sqrt(12.5))
    assert F.moments(x) == 0.0
    assert F.g_skew(x) == 6.0
    assert (F.symmetry_looking(x), F.symmetry_looking(x, 0.1)) == (1, 0)
    assert F.anderson_darling(x) == pytest.approx(_anderson(np.array(x, float)), rel=1e-12)
    assert (F.skew([1, 2]), F.kurtosis([1, 2])) == (0.0, -2.0)


@pytest.mark.parametrize("mom", [0, 2, 3, 4, 5, 8, 2.0])
def test_moments_orders_against_scipy(mom):
    x = SERIES["normal"]
    np.testing.assert_allclose(F.moments(x, mom), st.moment(x, mom) / np.std(x), rtol=1e-12)


def test_moments_refused_orders_are_the_library_error():
    with pytest.raises(ValueError):
        F.moments([1, 2, 3], 1.5)


@pytest.mark.exact_peer_output("scipy")
def test_moments_refused_orders_carry_scipys_text():
    # scipy's own wording of the refusal, which changes between its releases
    with pytest.raises(ValueError, match="integral"):
        F.moments([1, 2, 3], 1.5)


def test_zero_spread_shape_measures():
    for x in ([2, 2, 2], [0.1, 0.1, 0.1], [5]):
        assert np.isnan(F.kurtosis(x)) and np.isnan(F.skew(x))
        assert F.g_skew(x) == 0.0 and F.symmetry_looking(x) == 0
    assert np.isnan(F.anderson_darling([2, 2, 2])) and np.isnan(F.anderson_darling([5]))
    assert np.isnan(F.moments([2, 2, 2])) and F.moments([5], 0) == INF


def test_anderson_darling_far_tail():
    x = np.concatenate([np.zeros(200), [1e6]])
    np.testing.assert_allclose(F.anderson_darling(x), _anderson(x), rtol=1e-12)
    y = np.linspace(-1, 1, 50) ** 3
    np.testing.assert_allclose(F.anderson_darling(y), _anderson(y), rtol=1e-12)


def test_symmetry_looking_r_is_used_by_the_arithmetic():
    with pytest.raises(TypeError):
        F.symmetry_looking([1.0, 2.0], "a")


# ---------------------------------------------------------------- mean-relative counts


@pytest.mark.parametrize(
    "x, below, above",
    [([1, 2, 3, 10], 3, 1), ([1, 2, 3], 1, 1), ([2, 2, 2], 0, 0), ([5], 0, 0), ([0.1, 0.1, 0.1], 3, 0)],
)
def test_mean_relative_counts(x, below, above):
    n = len(x)
    assert (F.count_below_mean(x), F.count_above_mean(x)) == (below, above)
    assert (F.normalised_count_below_mean(x), F.normalised_count_above_mean(x)) == (below / n, above / n)


# ---------------------------------------------------------------- spread, amplitude, recurrence


def test_spread_examples():
    assert F.mean_abs_dev([1, 2, 3, 4]) == 1.0 and F.mean_abs_dev([4]) == 0.0
    assert F.median_buffer_range_percentage(np.arange(1, 11)) == 0.2
    assert F.median_buffer_range_percentage([0, 4, 5, 6, 10]) == 0.2
    assert F.median_buffer_range_percentage([3, 3]) == 0.0 and F.median_buffer_range_percentage([0, 10]) == 0.0
    assert (F.percent_amplitude([1, 2, 3]), F.percent_amplitude([-1, -2, -3])) == (0.5, -0.5)
    assert F.percent_amplitude([-1, 0, 1]) == INF and np.isnan(F.percent_amplitude([0, 0, 0]))


@pytest.mark.parametrize("n, expected", [(1, 0.0), (20, 9.5), (21, 9.5), (40, 19.0), (41, 19.0), (61, 28.5)])
def test_amplitude_tail_size(n, expected):
    assert F.amplitude(np.arange(1.0, n + 1)) == expected
    assert F.amplitude(np.arange(1.0, n + 1)) == _amplitude(np.arange(1.0, n + 1))


@pytest.mark.parametrize(
    "x, points, values",
    [([1, 1, 2, 3, 3, 3], 11.0, 4.0), ([1, 2, 3], 0.0, 0.0), ([INF, INF, 1], INF, INF),
     # a value seen once takes no part in the sums, an infinity neither
     ([1, 1, INF], 2.0, 1.0), ([INF, 1, 1], 2.0, 1.0), ([1, 2, INF], 0.0, 0.0), ([-INF, 2, 2, 2, INF, 5], 6.0, 2.0),
     ([INF, -INF, INF], INF, INF), ([INF, INF, -INF, -INF], NAN, NAN)],
)
def test_recurrence_sums(x, points, values):
    np.testing.assert_array_equal(F.sum_of_reoccurring_data_points(x), points)
    np.testing.assert_array_equal(F.sum_of_reoccurring_values(x), values)


@pytest.mark.parametrize("name", ["mean", "sum_values", "minimum", "maximum", "std", "variance", "abs_energy"])
@pytest.mark.parametrize(
    "values",
    [[1.5, np.nan, -2.0, 4.0], [np.nan] * 3, [np.nan, 7.0], [np.inf, -np.inf, 1.0], [np.inf, np.nan, -np.inf],
     list(np.arange(300.0)) + [np.nan]],
)
def test_nan_dropping_aggregates_equal_their_value_on_the_cleaned_series(name, values):
    # these features may compute before scanning for NaN; the result must be the one on the
    # series without its NaN values
    f = getattr(F, name)
    x = np.array(values)
    clean = x[~np.isnan(x)]
    got, want = f(x), f(clean)
    assert (np.isnan(got) and np.isnan(want)) or got == want
    assert type(got) is type(want)


@pytest.mark.parametrize(
    "name", ["count_above_mean", "count_below_mean", "normalised_count_above_mean", "normalised_count_below_mean",
             "longest_strike_above_mean", "longest_strike_below_mean", "mean_crossing_points"])
@pytest.mark.parametrize(
    "values", [[1.5, np.nan, -2.0, 4.0, 1.0], [np.nan] * 3, [np.inf, -np.inf, 1.0, 2.0], [2.0, 1.0, np.nan, 3.0] * 50])
def test_mean_relative_counts_equal_their_value_on_the_cleaned_series(name, values):
    # the mean shows whether a NaN is present; the result must be the one on the series
    # without its NaN values
    f = getattr(F, name)
    x = np.array(values)
    got, want = f(x), f(x[~np.isnan(x)])
    assert (np.isnan(got) and np.isnan(want)) or got == want
    assert type(got) is type(want)


def _reoccurring_reference(x, each_occurrence, total):
    u, c = np.unique(x, return_counts=True)
    w = np.where(c < 2, 0.0, c.astype(float))
    if not each_occurrence:
        w = np.minimum(w, 1.0)
    with np.errstate(invalid="ignore"):
        return total(np.where(w > 0, w * u, 0.0))


@pytest.mark.parametrize("n", [1, 7, 300, 4096, 4097, 50_000, 120_001])
@pytest.mark.parametrize("kind", ["rounded walk", "continuous", "few integers", "signed zeros", "infinity once",
                                  "infinity twice", "spread magnitudes", "walk then off the grid",
                                  "coarse then finer grid"])
def test_distinct_value_features_by_hashing_match_numpy_unique(n, kind, ordered_sum):
    rng = np.random.default_rng(n)
    x = {
        "rounded walk": lambda: np.round(np.cumsum(rng.standard_t(5, size=n)), 1),
        "continuous": lambda: rng.normal(size=n),
        "few integers": lambda: rng.integers(-3, 4, size=n).astype(float),
        "signed zeros": lambda: np.where(rng.random(n) < 0.5, -0.0, 0.0) + np.round(rng.normal(size=n) * (rng.random(n) < 0.3)),
        "infinity once": lambda: np.concatenate([np.round(rng.normal(size=n), 1), [np.inf]]),
        "infinity twice": lambda: np.concatenate([np.round(rng.normal(size=n), 1), [-np.inf, -np.inf]]),
        "spread magnitudes": lambda: np.round(rng.normal(size=n) * 10.0 ** rng.integers(-6, 7, size=n), 3),
        # long series whose first values show a grid that later values leave
        "walk then off the grid": lambda: np.r_[np.round(np.cumsum(rng.normal(size=n)), 1), rng.normal(size=3),
                                                np.round(rng.normal(size=5), 1)],
        "coarse then finer grid": lambda: np.r_[np.round(np.cumsum(rng.normal(size=n)) * 5) / 5,
                                                np.round(rng.normal(size=n // 2), 1)],
    }[kind]()
    u, c = np.unique(x, return_counts=True)
    for each, f in ((True, F.sum_of_reoccurring_data_points), (False, F.sum_of_reoccurring_values)):
        got, want = f(x), _reoccurring_reference(x, each, ordered_sum)
        assert (np.isnan(got) and np.isnan(want)) or (got == want), (got, want)
    assert F.has_duplicate(x) == int(len(u) != len(x))
    assert F.ratio_unique_value_number_to_time_series_length(x) == len(u) / len(x)
    assert F.percentage_of_reoccurring_values_to_all_values(x) == c[c > 1].sum() / len(x)
    assert F.percentage_of_reoccurring_datapoints_to_all_datapoints(x) == np.sum(c > 1) / len(c)


@pytest.mark.parametrize("call", [lambda x: F.variance_larger_than_standard_deviation(x),
                                  lambda x: F.coefficient_variation(x), lambda x: F.coefficient_variation(x, 2),
                                  lambda x: F.coefficient_variation(x, np.float32(0.5)),
                                  lambda x: F.coefficient_variation(x, True)])
@pytest.mark.parametrize("values", [[1.5, np.nan, -2.0, 4.0], [np.nan] * 3, [3.0, np.nan, 3.0], [0.0, 0.0, np.nan]])
def test_variance_features_skip_nan_values_as_the_cleaned_series(call, values):
    x = np.array(values)
    got, want = call(x), call(x[~np.isnan(x)])
    assert type(got) is type(want)
    assert (np.isnan(got) and np.isnan(want)) or got == want


def _long_series():
    rng = np.random.default_rng(11)
    levels = np.round(np.cumsum(rng.standard_t(5, size=20_000)), 1)
    mixed = rng.standard_normal(20_000)
    mixed[:300] = mixed[300:600]           # some values twice
    mixed[600:650] = 0.0
    mixed[650:700] = -0.0                  # zeros of both signs: one value
    mixed[700:703] = [np.inf, -np.inf, np.inf]
    return {"levels": levels, "mixed": mixed, "inf once": np.r_[levels[:-1], np.inf]}


LONG = _long_series()
COUNTED = ["ratio_unique_value_number_to_time_series_length", "unique_prop",
           "percentage_of_reoccurring_values_to_all_values", "percentage_of_reoccurring_datapoints_to_all_datapoints",
           "amplitude", "sum_of_reoccurring_data_points", "sum_of_reoccurring_values"]


@pytest.mark.parametrize("series", sorted(LONG))
@pytest.mark.parametrize("name", COUNTED)
def test_long_series_counted_on_a_sorted_copy_give_the_library_values(name, series):
    x = LONG[series]
    np.testing.assert_array_equal(getattr(F, name)(x), REFERENCES[name](x.copy()))
    # the same series cut below the length where the sorted copy takes over: the same rule
    np.testing.assert_array_equal(getattr(F, name)(x[:10_000]), REFERENCES[name](x[:10_000].copy()))
