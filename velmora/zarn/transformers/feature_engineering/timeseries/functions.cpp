// velmora.zarn.transformers.feature_engineering.timeseries.functions: the flat library
// of time-series feature functions.
//
// Loading binds the libraries and names the features use, switches every warning off for
// the whole process, binds LEPS and THRESHOLD_TO_USE_FFT, then defines the functions of
// each family (functions_parts/) and finally lays them out in the module's listed order.
#include "bind/toolkit.hpp"
#include "functions_parts/families.hpp"
#include "functions_parts/frame.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace fm = velmora::functions;

namespace {

// The module's functions, in the order the module defines them.  A name that is not
// defined (yet) is skipped.
const char* const kFunctionOrder[] = {
    "mean", "sum_values", "minimum", "maximum", "median", "std", "variance", "count", "skew", "kurtosis",
    "quantile", "quantile_25", "quantile_75", "quantile_range", "rate_of_change", "sum_of_change",
    "absoluate_sum_of_changes", "trend_slop", "abs_energy", "mean_abs_change", "mean_change",
    "mean_second_derivative_central", "count_above_mean", "count_below_mean", "last_location_of_maximum",
    "last_location_of_minimum", "first_location_of_maximum", "first_location_of_minimum", "ratio_beyond_r_sigma",
    "large_standard_deviation", "longest_strike_below_mean", "longest_strike_above_mean",
    "percentage_of_reoccurring_datapoints_to_all_datapoints", "percentage_of_reoccurring_values_to_all_values",
    "sum_of_reoccurring_values", "sum_of_reoccurring_data_points", "ratio_unique_value_number_to_time_series_length",
    "corr_coefficient", "delta_diff", "past_value", "fft_coefficient_real", "fft_coefficient_abs", "amplitude",
    "rate_of_cumulative_sum", "mean_variance", "autocor_length", "outlier_segment_count", "small_kurtosis",
    "median_abs_dev", "median_buffer_range_percentage", "pair_slope_trend", "flux_percentile_ratio_mid20",
    "flux_percentile_ratio_mid35", "flux_percentile_ratio_mid50", "flux_percentile_ratio_mid65",
    "flux_percentile_ratio_mid80", "percent_difference_flux_percentile", "percent_amplitude", "anderson_darling",
    "g_skew", "cumsum", "quantize", "box_cox", "differencing", "relative_differencing", "logit", "ans_combe",
    "fisher", "lumpiness", "stability", "median_crossing_points", "mean_crossing_points", "flat_spots",
    "high_low_mu", "burstiness", "improved_burstiness", "pearson_skewness", "bowley_skewness", "histogram_mode",
    "moments", "mean_outlier_test", "std_outlier_test", "piecewise_aggregate_mean", "piecewise_aggregate_median",
    "p_left", "proportion_values_positive", "proportion_values_zero", "mean_abs_dev", "trimmed_mean",
    "unique_prop", "proportion_within_std_mean", "proportion_within_std_median", "coefficient_variation",
    "mle_gaussian", "mle_uniform", "variance_larger_than_standard_deviation", "has_duplicate_max",
    "has_duplicate_min", "has_duplicate", "approximate_entropy", "auto_correlation", "auto_covariance",
    "time_reversal_asymmetry_statistic", "_roll", "c3", "cid_ce", "symmetry_looking", "agg_auto_correlation_var",
    "agg_auto_correlation_median", "agg_auto_correlation_mean", "agg_auto_correlation_std",
    "energy_ratio_by_chunks", "index_mass_quantile", "friedrich_coefficients", "_estimate_friedrich_coefficients",
    "augmented_dickey_fuller_teststat", "augmented_dickey_fuller_p_value", "augmented_dickey_fuller_used_lag",
    "partial_auto_correlation", "_fft_aggregated", "fft_aggregated_centroid", "fft_aggregated_variance",
    "fft_aggregated_skew", "fft_aggregated_kurtosis", "max_langevin_fixed_point", "petrosian_fd", "katz_fd",
    "_time_delay_embed", "perm_entropy", "fft_spectral_entropy", "welch_spectral_entropy", "svd_entropy",
    "discrete_cosine", "normalised_count_above_mean", "normalised_count_below_mean", "sum_log_values",
    "mode_abs_change", "geometric_mean", "count_nan", "z_score", "haar_band_stats", "identity",
};

// Re-inserts the defined functions into the module namespace in the listed order, after
// everything else the namespace holds.
void order_functions(py::module_& m) {
    py::dict ns = m.attr("__dict__");
    for (const char* name : kFunctionOrder) {
        if (!ns.contains(name)) continue;
        py::object fn = ns[name];
        PyDict_DelItemString(ns.ptr(), name);
        ns[name] = fn;
    }
}

}  // namespace

PYBIND11_MODULE(functions, m) {
    // 1. Modules.
    m.attr("math") = vb::import("math");
    m.attr("warnings") = vb::import("warnings");
    m.attr("itertools") = vb::import("itertools");
    m.attr("np") = vb::import("numpy");
    m.attr("pd") = vb::import("pandas");
    m.attr("sp") = vb::import("scipy.special");
    vb::import("scipy.stats");
    m.attr("scipy") = vb::import("scipy");

    // 2. Names taken from the libraries and the package's modules.
    auto take = [&m](const char* module, const char* name) { m.attr(name) = vb::import_from(module, name); };
    take("scipy.stats", "linregress");
    m.attr("stattools") = vb::import("statsmodels.tsa.stattools");
    take("scipy.stats", "anderson");
    take("scipy.stats", "moment");
    take("scipy.stats", "trim_mean");
    take("scipy.stats", "norm");
    take("scipy.stats", "uniform");
    take("scipy.stats", "mode");
    take("scipy.stats.mstats", "gmean");
    take("scipy.stats", "zscore");
    take("statsmodels.tsa.stattools", "acf");
    take("statsmodels.tsa.stattools", "adfuller");
    take("statsmodels.tsa.stattools", "pacf");
    take("numpy.linalg", "LinAlgError");
    take("statsmodels.tools.sm_exceptions", "MissingDataError");
    take("math", "factorial");
    take("scipy.signal", "periodogram");
    take("scipy.signal", "welch");
    take("scipy.fftpack", "dct");
    take("velmora.zarn.transformers.utils.haar_band_stats", "get_Haar_Wavelet");
    take("velmora.zarn.transformers.utils.feature_engineering_utils", "check_single_dimensional_array");
    take("velmora.zarn.transformers.utils.feature_engineering_utils", "remove_nan_single_dimensional_array");
    take("velmora.zarn.transformers.utils.feature_engineering_utils", "remove_zero_single_dimensional_array");
    take("velmora.utils.messages.messages", "Messages");

    // 3. Every warning is ignored from here on, in the whole process.
    vb::import("warnings").attr("filterwarnings")("ignore");

    // 4. Constants.
    m.attr("LEPS") = py::float_(1e-20);
    m.attr("THRESHOLD_TO_USE_FFT") = py::int_(1250);

    // 5. The functions.
    fm::init_frame(m);
    fm::register_distribution_features(m);
    fm::register_change_features(m);
    fm::register_dependence_features(m);
    order_functions(m);
}
