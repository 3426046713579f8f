"""The feature catalogue: MAPPING, mapper and get_random_featureset."""
import random

import numpy as np
import pytest

import velmora.zarn.transformers.feature_engineering.timeseries.feature_catalog as C
import velmora.zarn.transformers.feature_engineering.timeseries.functions as F

AGGREGATIONS = ["mean", "max", "min", "median", "std", "sum", "count", "skew", "kurt"]
KEYS = AGGREGATIONS + [
    "quantile_25", "quantile_75", "quantile_range", "rate_of_change", "sum_of_change", "absoluate_sum_of_change",
    "trend_slop", "abs_energy", "mean_abs_change", "mean_change",
    "mean_second_derivate_central", "count_above_mean", "count_below_mean", "corr_coefficient", "delta_diff",
    "past_value", "fft_coefficient_real", "fft_coefficient_abs", "fft_aggregated_centroid", "fft_aggregated_skew",
    "variance", "last_location_of_maximum", "last_location_of_minimum", "first_location_of_maximum",
    "first_location_of_minimum", "ratio_beyond_r_sigma", "large_standard_deviation", "longest_strike_below_mean",
    "longest_strike_above_mean", "percentage_of_reoccurring_datapoints_to_all_datapoints",
    "percentage_of_reoccurring_values_to_all_values", "sum_of_reoccurring_values", "sum_of_reoccurring_data_points",
    "ratio_unique_value_number_to_time_series_length", "amplitude", "rate_of_cumulative_sum", "mean_variance",
    "autocor_length", "outlier_segment_count", "small_kurtosis",
    "median_abs_dev", "median_buffer_range_percentage", "pair_slope_trend", "flux_percentile_ratio_mid20",
    "flux_percentile_ratio_mid35", "flux_percentile_ratio_mid50", "flux_percentile_ratio_mid65",
    "flux_percentile_ratio_mid80", "percent_difference_flux_percentile", "percent_amplitude",
    "anderson_darling", "g_skew", "cumsum", "quantize", "box_cox", "differencing", "relative_differencing", "logit",
    "ans_combe", "fisher",
    "lumpiness", "stability", "median_crossing_points", "mean_crossing_points", "flat_spots", "high_low_mu",
    "burstiness", "improved_burstiness", "pearson_skewness", "bowley_skewness",
    "histogram_mode", "moments", "mean_outlier_test", "std_outlier_test", "piecewise_aggregate_mean",
    "piecewise_aggregate_median", "p_left", "proportion_values_positive", "proportion_values_zero", "mean_abs_dev",
    "trimmed_mean", "unique_prop", "proportion_within_std_mean", "proportion_within_std_median",
    "coefficient_variation", "mle_gaussian", "mle_uniform", "variance_larger_than_standard_deviation",
    "has_duplicate_max", "has_duplicate_min",
    "has_duplicate", "approximate_entropy", "auto_correlation", "auto_covariance", "time_reversal_asymmetry_statistic",
    "c3", "cid_ce", "symmetry_looking", "agg_auto_correlation_var", "agg_auto_correlation_median",
    "agg_auto_correlation_mean", "agg_auto_correlation_std", "energy_ratio_by_chunks", "index_mass_quantile",
    "friedrich_coefficients", "augmented_dickey_fuller_teststat", "augmented_dickey_fuller_p_value",
    "augmented_dickey_fuller_used_lag", "partial_auto_correlation", "fft_aggregated_variance",
    "fft_aggregated_kurtosis", "max_langevin_fixed_point", "petrosian_fd", "katz_fd", "perm_entropy",
    "fft_spectral_entropy", "welch_spectral_entropy", "svd_entropy", "discrete_cosine", "normalised_count_above_mean",
    "normalised_count_below_mean", "sum_log_values", "mode_abs_change", "geometric_mean", "count_nan", "z_score",
    "wavelet_feature_haar", "identity",
]
RENAMED = {
    "absoluate_sum_of_change": "absoluate_sum_of_changes",
    "mean_second_derivate_central": "mean_second_derivative_central",
    "wavelet_feature_haar": "haar_band_stats",
}
FUNCTION_KEYS = KEYS[len(AGGREGATIONS):]


def function_name(key):
    return RENAMED.get(key, key)


def test_mapping_keys_in_order():
    assert len(KEYS) == 137 and len(set(KEYS)) == 137
    assert list(C.MAPPING) == KEYS


def test_aggregation_entries_name_themselves():
    for key in AGGREGATIONS:
        assert C.MAPPING[key] == key and type(C.MAPPING[key]) is str


@pytest.mark.parametrize("key", FUNCTION_KEYS)
def test_every_function_entry_resolves(key):
    fn = C.MAPPING[key]
    # the very function object of the feature module, also bound in the catalogue's namespace
    assert fn is getattr(F, function_name(key))
    assert getattr(C, function_name(key)) is fn
    # callable with a series alone
    fn(np.array([1.0, 3.0, 2.0, 5.0, 4.0, 6.0, 8.0, 7.0, 9.0, 10.0, 12.0, 11.0]))


def test_namespace():
    assert C.random is random
    names = {function_name(k) for k in FUNCTION_KEYS}
    assert len(names) == 128
    for absent in ("mean", "median", "std", "skew", "kurtosis", "minimum", "maximum", "count", "sum_values",
                   "quantile", "_roll", "_fft_aggregated"):
        assert absent not in names


@pytest.mark.parametrize(
    "name, expected",
    [
        ("mean", "mean"),
        ("kurt", "kurt"),
        ("variance", F.variance),
        ("wavelet_feature_haar", F.haar_band_stats),
        ("absoluate_sum_of_change", F.absoluate_sum_of_changes),
        ("mean_second_derivate_central", F.mean_second_derivative_central),
    ],
)
def test_mapper(name, expected):
    assert C.mapper(name) is expected or C.mapper(name) == expected
    assert C.mapper(name=name) == expected


@pytest.mark.parametrize(
    "name", ["absoluate_sum_of_changes", "mean_second_derivative_central", "quantile", "var", "Mean", " mean"]
)
def test_mapper_unknown_names(name):
    with pytest.raises(KeyError) as info:
        C.mapper(name)
    assert info.value.args == (name,)


def test_mapper_unhashable_name():
    with pytest.raises(TypeError):
        C.mapper(["mean"])


def test_mapper_documentation():
    lines = [line.strip() for line in C.mapper.__doc__.splitlines()]
    for expected in (
        "Returns the transformation function based on the name provided by user.     Used in rolling window function.",
        "Parameters:",
        "name(string, required): Name of the function to return.",
        "Return:",
        "Aggregation of function name.",
    ):
        assert expected in lines


def test_random_featureset_of_size_zero():
    assert C.get_random_featureset(0) == (None, None)


def test_random_featureset_of_every_key():
    pd_features, np_features = C.get_random_featureset(137)
    assert sorted(pd_features) == sorted(AGGREGATIONS)
    assert sorted(np_features) == sorted(FUNCTION_KEYS)


@pytest.mark.parametrize("size", [138, -1])
def test_random_featureset_sizes_out_of_range(size):
    before = dict(C.MAPPING)
    with pytest.raises(ValueError):
        C.get_random_featureset(size)
    assert C.MAPPING == before


@pytest.mark.parametrize("seed, size", [(0, 5), (7, 40), (123, 137)])
def test_random_featureset_follows_the_host_generator(seed, size):
    random.seed(seed)
    first = C.get_random_featureset(size)
    random.seed(seed)
    assert C.get_random_featureset(size) == first
    # the draw is random.sample over the keys in order, split in draw order
    random.seed(seed)
    drawn = random.sample(KEYS, size)
    assert first == ([k for k in drawn if k in AGGREGATIONS] or None, [k for k in drawn if k not in AGGREGATIONS] or None)


def test_random_featureset_calls_sample_with_the_keys(monkeypatch):
    calls = []

    class FakeRandom:
        @staticmethod
        def sample(population, k):
            calls.append((population, k))
            return ["std", "c3", "mean"]

    monkeypatch.setattr(C, "random", FakeRandom)
    assert C.get_random_featureset(feature_set_size=3) == (["std", "mean"], ["c3"])
    assert calls == [(KEYS, 3)] and type(calls[0][0]) is list


def test_random_featureset_reads_mapping_at_each_call(monkeypatch):
    monkeypatch.setattr(C, "MAPPING", {key: key for key in AGGREGATIONS})
    pd_features, np_features = C.get_random_featureset(4)
    assert len(pd_features) == 4 and np_features is None


def test_added_keys_are_function_names(monkeypatch):
    monkeypatch.setitem(C.MAPPING, "extra", "mean")
    assert C.mapper("extra") == "mean"
    pd_features, np_features = C.get_random_featureset(138)
    assert "extra" in np_features and "extra" not in pd_features
