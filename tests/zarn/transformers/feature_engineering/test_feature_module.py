"""The feature module's top: what loading binds, the process-wide warning filter, the
constants, the order and signatures of the functions, and the common frame of a feature."""
import inspect
import pathlib
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import velmora.zarn.transformers.feature_engineering.timeseries.functions as F
from velmora.zarn.transformers.utils import feature_engineering_utils as feu

MODULE = "velmora.zarn.transformers.feature_engineering.timeseries.functions"


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, check=True)


def test_constants():
    assert F.LEPS == 1e-20 and type(F.LEPS) is float
    assert F.THRESHOLD_TO_USE_FFT == 1250 and type(F.THRESHOLD_TO_USE_FFT) is int


def test_names_bound_at_load():
    import math

    import pandas as pd
    import scipy.signal
    import scipy.special
    import scipy.stats
    import statsmodels.tsa.stattools as stattools
    from velmora.utils.messages.messages import Messages
    from velmora.zarn.transformers.utils.haar_band_stats import get_Haar_Wavelet

    assert F.np is np and F.pd is pd and F.sp is scipy.special and F.math is math
    assert F.scipy.stats is scipy.stats
    assert F.stattools is stattools
    assert F.linregress is scipy.stats.linregress and F.trim_mean is scipy.stats.trim_mean
    assert F.acf is stattools.acf and F.adfuller is stattools.adfuller and F.pacf is stattools.pacf
    assert F.welch is scipy.signal.welch and F.periodogram is scipy.signal.periodogram
    assert F.LinAlgError is np.linalg.LinAlgError
    assert F.get_Haar_Wavelet is get_Haar_Wavelet
    assert F.Messages is Messages
    assert F.check_single_dimensional_array is feu.check_single_dimensional_array
    assert F.remove_nan_single_dimensional_array is feu.remove_nan_single_dimensional_array
    assert F.remove_zero_single_dimensional_array is feu.remove_zero_single_dimensional_array


def test_warning_filter_is_process_wide_and_installed_once():
    out = run_python(
        f"""
        import importlib, warnings
        catch_all = ("ignore", None, Warning, None, 0)
        assert catch_all not in warnings.filters
        import {MODULE}
        importlib.import_module("{MODULE}")
        assert warnings.filters[0] == catch_all
        assert warnings.filters.count(catch_all) == 1
        warnings.warn("host warning")
        import numpy as np
        np.mean(np.array([]))
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            warnings.warn("seen")
        print(len(caught))
        """
    )
    assert out.stderr == ""
    assert out.stdout.strip() == "1"


# Every function of the module, in the order the module defines them.
ORDER = """
mean sum_values minimum maximum median std variance count skew kurtosis quantile quantile_25 quantile_75
quantile_range rate_of_change sum_of_change absoluate_sum_of_changes trend_slop abs_energy mean_abs_change
mean_change mean_second_derivative_central count_above_mean count_below_mean last_location_of_maximum
last_location_of_minimum first_location_of_maximum first_location_of_minimum ratio_beyond_r_sigma
large_standard_deviation longest_strike_below_mean longest_strike_above_mean
percentage_of_reoccurring_datapoints_to_all_datapoints percentage_of_reoccurring_values_to_all_values
sum_of_reoccurring_values sum_of_reoccurring_data_points ratio_unique_value_number_to_time_series_length
corr_coefficient delta_diff past_value fft_coefficient_real fft_coefficient_abs amplitude rate_of_cumulative_sum
mean_variance autocor_length outlier_segment_count small_kurtosis median_abs_dev median_buffer_range_percentage
pair_slope_trend flux_percentile_ratio_mid20 flux_percentile_ratio_mid35 flux_percentile_ratio_mid50
flux_percentile_ratio_mid65 flux_percentile_ratio_mid80 percent_difference_flux_percentile percent_amplitude
anderson_darling g_skew cumsum quantize box_cox differencing relative_differencing logit ans_combe fisher lumpiness
stability median_crossing_points mean_crossing_points flat_spots high_low_mu burstiness improved_burstiness
pearson_skewness bowley_skewness histogram_mode moments mean_outlier_test std_outlier_test
piecewise_aggregate_mean piecewise_aggregate_median p_left proportion_values_positive proportion_values_zero
mean_abs_dev trimmed_mean unique_prop proportion_within_std_mean proportion_within_std_median
coefficient_variation mle_gaussian mle_uniform variance_larger_than_standard_deviation has_duplicate_max
has_duplicate_min has_duplicate approximate_entropy auto_correlation auto_covariance
time_reversal_asymmetry_statistic _roll c3 cid_ce symmetry_looking agg_auto_correlation_var
agg_auto_correlation_median agg_auto_correlation_mean agg_auto_correlation_std energy_ratio_by_chunks
index_mass_quantile friedrich_coefficients _estimate_friedrich_coefficients augmented_dickey_fuller_teststat
augmented_dickey_fuller_p_value augmented_dickey_fuller_used_lag partial_auto_correlation _fft_aggregated
fft_aggregated_centroid fft_aggregated_variance fft_aggregated_skew fft_aggregated_kurtosis
max_langevin_fixed_point petrosian_fd katz_fd _time_delay_embed perm_entropy fft_spectral_entropy
welch_spectral_entropy svd_entropy discrete_cosine normalised_count_above_mean normalised_count_below_mean
sum_log_values mode_abs_change geometric_mean count_nan z_score haar_band_stats identity
""".split()


def test_functions_follow_the_listed_order():
    assert len(ORDER) == len(set(ORDER)) == 142
    names = [k for k, v in vars(F).items() if inspect.isfunction(v) and v.__module__ == MODULE]
    assert set(names) <= set(ORDER)
    assert names == [n for n in ORDER if n in names]
    # The functions come after every other name of the namespace.
    keys = list(vars(F))
    assert keys[-len(names):] == names


# Signatures of the distribution features: (x, ignore_nan=True) unless listed here.
SIGNATURES = {
    "count_nan": "(x)",
    "quantile": "(x, q=0.5, ignore_nan=True)",
    "symmetry_looking": "(x, r=0.5, ignore_nan=True)",
    "trimmed_mean": "(x, n=0.1, ignore_nan=True)",
    "coefficient_variation": "(x, k=1, ignore_nan=True)",
    "moments": "(x, mom=1, ignore_nan=True)",
    "histogram_mode": "(x, num_bins='auto', ignore_nan=True)",
}
DISTRIBUTION_FEATURES = [
    "mean", "sum_values", "minimum", "maximum", "median", "std", "variance", "count", "skew", "kurtosis",
    "quantile", "quantile_25", "quantile_75", "quantile_range", "abs_energy", "count_above_mean",
    "count_below_mean", "percentage_of_reoccurring_datapoints_to_all_datapoints",
    "percentage_of_reoccurring_values_to_all_values", "sum_of_reoccurring_values",
    "sum_of_reoccurring_data_points", "ratio_unique_value_number_to_time_series_length", "amplitude",
    "mean_variance", "small_kurtosis", "median_abs_dev", "median_buffer_range_percentage",
    "flux_percentile_ratio_mid20", "flux_percentile_ratio_mid35", "flux_percentile_ratio_mid50",
    "flux_percentile_ratio_mid65", "flux_percentile_ratio_mid80", "percent_difference_flux_percentile",
    "percent_amplitude", "anderson_darling", "g_skew", "pearson_skewness", "bowley_skewness", "histogram_mode",
    "moments", "proportion_values_positive", "proportion_values_zero", "mean_abs_dev", "trimmed_mean",
    "unique_prop", "coefficient_variation", "mle_gaussian", "mle_uniform",
    "variance_larger_than_standard_deviation", "has_duplicate_max", "has_duplicate_min", "has_duplicate",
    "symmetry_looking", "normalised_count_above_mean", "normalised_count_below_mean", "sum_log_values",
    "geometric_mean", "count_nan",
]


def test_all_distribution_features_are_defined():
    assert len(DISTRIBUTION_FEATURES) == len(set(DISTRIBUTION_FEATURES)) == 58
    missing = [n for n in DISTRIBUTION_FEATURES if not inspect.isfunction(getattr(F, n, None))]
    assert missing == []


@pytest.mark.parametrize("name", DISTRIBUTION_FEATURES)
def test_signature_and_defaults(name):
    fn = getattr(F, name)
    sig = inspect.signature(fn)
    assert str(sig) == SIGNATURES.get(name, "(x, ignore_nan=True)")
    for p in sig.parameters.values():
        assert p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
    if "ignore_nan" in sig.parameters:
        assert sig.parameters["ignore_nan"].default is True
    doc = fn.__doc__
    assert doc.splitlines()[0].startswith("Computes ") and "\nParameters:\n" in doc and "\nReturn:\n" in doc
    assert "x (numpy array, required): array of numbers." in doc


def test_default_kinds():
    params = lambda name: inspect.signature(getattr(F, name)).parameters  # noqa: E731
    assert type(params("quantile")["q"].default) is float
    assert type(params("coefficient_variation")["k"].default) is int
    assert type(params("moments")["mom"].default) is int
    assert type(params("trimmed_mean")["n"].default) is float
    assert params("histogram_mode")["num_bins"].default == "auto"


def test_parameters_by_position_and_by_name():
    x = [1.0, 2.0, 3.0, 10.0]
    assert F.quantile(x, 0.25) == F.quantile(x=x, q=0.25) == F.quantile(x, q=0.25, ignore_nan=True)
    assert F.moments(x, 3) == F.moments(x, mom=3)
    assert F.histogram_mode(x) == F.histogram_mode(x, "auto")


# ---------------------------------------------------------------- the common frame


def test_frame_validates_then_drops_nan_then_guards():
    x = np.array([1.0, np.nan, 3.0])
    assert F.count(x) == 2 and F.count(x, False) == 3 and F.count_nan(x) == 1
    assert F.mean(x) == 2.0 and np.isnan(F.mean(x, ignore_nan=False))
    for series in ([], [np.nan, np.nan]):
        r = F.mean(series)
        assert type(r) is float and np.isnan(r)


@pytest.mark.parametrize("flag, expected", [(0, 3), (1, 2), (None, 3), ("yes", 2), ([], 3)])
def test_ignore_nan_is_used_for_its_truth(flag, expected):
    assert F.count([1.0, np.nan, 3.0], flag) == expected


def test_ignore_nan_truth_error_propagates():
    class Bad:
        def __bool__(self):
            raise RuntimeError("no truth")

    with pytest.raises(RuntimeError, match="no truth"):
        F.mean([1.0], Bad())


def test_helpers_are_read_from_the_module_at_call_time(monkeypatch):
    calls = []

    def check(x):
        calls.append("check")
        return np.asarray(x, dtype=float) * 10

    def remove(x):
        calls.append("remove")
        return x[:1]

    monkeypatch.setattr(F, "check_single_dimensional_array", check)
    assert F.mean(np.array([1.0, 2.0]), False) == 15.0
    monkeypatch.setattr(F, "remove_nan_single_dimensional_array", remove)
    assert F.mean(np.array([1.0, 2.0])) == 10.0
    assert calls == ["check", "check", "remove"]


def test_validation_errors_reach_the_caller():
    with pytest.raises(ValueError):
        F.mean(np.zeros((2, 2)))
    with pytest.raises(TypeError):
        F.count_nan(["a", "b"])


def test_argument_errors_name_the_function():
    with pytest.raises(TypeError, match="count_nan"):
        F.count_nan([1.0], ignore_nan=True)
    with pytest.raises(TypeError, match="mean"):
        F.mean()
    with pytest.raises(TypeError, match="mean"):
        F.mean([1.0], True, 3)
    with pytest.raises(TypeError, match="mean"):
        F.mean([1.0], True, ignore_nan=False)


@pytest.mark.parametrize("call, name", [
    (lambda a: F.ratio_beyond_r_sigma([1.0, 2.0, 3.0], r=a), "r"),
    (lambda a: F.quantize([1.0, 2.0, 3.0], quantiles=a), "quantiles"),
])
@pytest.mark.parametrize("array", [np.array([1, 2]), np.array([1.5, 2.5]), np.array([[2]])])
def test_an_array_for_a_number_setting_is_refused_by_its_name(call, name, array):
    # numpy arrays offer __index__ and refuse it; the setting is named, not numpy's text.
    with pytest.raises(TypeError, match=rf"^{name} must be a real number, got numpy.ndarray$"):
        call(array)


def test_documentation_layout():
    assert F.mean.__doc__.splitlines()[0] == "Computes mean of an array."
    assert "Parameters:" in F.mean.__doc__ and "Return:" in F.mean.__doc__
    assert "x (numpy array, required): array of numbers." in F.mean.__doc__
    assert "ignore_nan (boolean, optional): if True, then NaN are ignored." in F.mean.__doc__


def test_functions_pickle_by_reference():
    import pickle

    assert pickle.loads(pickle.dumps(F.mean)) is F.mean
    assert F.mean.__module__ == MODULE


def test_features_the_guide_lists_as_differing_say_so_in_their_docstrings():
    # docs/pipelines.md lists the features whose definition differs from what their name
    # leads one to expect; each says the same in a paragraph after its summary line
    guide = (pathlib.Path(__file__).resolve().parents[4] / "docs" / "pipelines.md").read_text(encoding="utf-8")
    section = guide.split("\n## Features that differ from same-named functions elsewhere\n")[1].split("\n## ")[0]
    bullets = section.split("```")[0]
    listed = {name for name in re.findall(r"`(\w+)\(", bullets) if hasattr(F, name)}
    assert len(listed) >= 15
    for name in sorted(listed):
        summary = getattr(F, name).__doc__.split("\nParameters:\n")[0].strip()
        assert "\n\n" in summary, f"{name}: its docstring does not say how it differs"
