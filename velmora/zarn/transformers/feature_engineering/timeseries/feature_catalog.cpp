// velmora.zarn.transformers.feature_engineering.timeseries.feature_catalog: the names of
// the time-series features that rolling-window feature generation can compute.  MAPPING
// maps each name to an aggregation name (computed by the rolling window itself) or to a
// feature function of the sibling module `functions`; mapper looks one up and
// get_random_featureset draws names with the host's global random generator.
#include "bind/toolkit.hpp"

#include <utility>

namespace py = pybind11;
namespace vb = velmora::bind;

namespace {

vb::ModuleRef this_module;

constexpr const char* kFunctionsModule = "velmora.zarn.transformers.feature_engineering.timeseries.functions";

// Aggregations that pandas rolling windows provide themselves: the catalogue gives the
// name back, and a draw reports them apart.
const char* const kAggregations[] = {"mean", "max", "min", "median", "std", "sum", "count", "skew", "kurt"};

// Function entries in catalogue order: (key, name of the function in `functions`).
const std::pair<const char*, const char*> kFunctionEntries[] = {
    {"quantile_25", "quantile_25"},
    {"quantile_75", "quantile_75"},
    {"quantile_range", "quantile_range"},
    {"rate_of_change", "rate_of_change"},
    {"sum_of_change", "sum_of_change"},
    {"absoluate_sum_of_change", "absoluate_sum_of_changes"},
    {"trend_slop", "trend_slop"},
    {"abs_energy", "abs_energy"},
    {"mean_abs_change", "mean_abs_change"},
    {"mean_change", "mean_change"},
    {"mean_second_derivate_central", "mean_second_derivative_central"},
    {"count_above_mean", "count_above_mean"},
    {"count_below_mean", "count_below_mean"},
    {"corr_coefficient", "corr_coefficient"},
    {"delta_diff", "delta_diff"},
    {"past_value", "past_value"},
    {"fft_coefficient_real", "fft_coefficient_real"},
    {"fft_coefficient_abs", "fft_coefficient_abs"},
    {"fft_aggregated_centroid", "fft_aggregated_centroid"},
    {"fft_aggregated_skew", "fft_aggregated_skew"},
    {"variance", "variance"},
    {"last_location_of_maximum", "last_location_of_maximum"},
    {"last_location_of_minimum", "last_location_of_minimum"},
    {"first_location_of_maximum", "first_location_of_maximum"},
    {"first_location_of_minimum", "first_location_of_minimum"},
    {"ratio_beyond_r_sigma", "ratio_beyond_r_sigma"},
    {"large_standard_deviation", "large_standard_deviation"},
    {"longest_strike_below_mean", "longest_strike_below_mean"},
    {"longest_strike_above_mean", "longest_strike_above_mean"},
    {"percentage_of_reoccurring_datapoints_to_all_datapoints", "percentage_of_reoccurring_datapoints_to_all_datapoints"},
    {"percentage_of_reoccurring_values_to_all_values", "percentage_of_reoccurring_values_to_all_values"},
    {"sum_of_reoccurring_values", "sum_of_reoccurring_values"},
    {"sum_of_reoccurring_data_points", "sum_of_reoccurring_data_points"},
    {"ratio_unique_value_number_to_time_series_length", "ratio_unique_value_number_to_time_series_length"},
    {"amplitude", "amplitude"},
    {"rate_of_cumulative_sum", "rate_of_cumulative_sum"},
    {"mean_variance", "mean_variance"},
    {"autocor_length", "autocor_length"},
    {"outlier_segment_count", "outlier_segment_count"},
    {"small_kurtosis", "small_kurtosis"},
    {"median_abs_dev", "median_abs_dev"},
    {"median_buffer_range_percentage", "median_buffer_range_percentage"},
    {"pair_slope_trend", "pair_slope_trend"},
    {"flux_percentile_ratio_mid20", "flux_percentile_ratio_mid20"},
    {"flux_percentile_ratio_mid35", "flux_percentile_ratio_mid35"},
    {"flux_percentile_ratio_mid50", "flux_percentile_ratio_mid50"},
    {"flux_percentile_ratio_mid65", "flux_percentile_ratio_mid65"},
    {"flux_percentile_ratio_mid80", "flux_percentile_ratio_mid80"},
    {"percent_difference_flux_percentile", "percent_difference_flux_percentile"},
    {"percent_amplitude", "percent_amplitude"},
    {"anderson_darling", "anderson_darling"},
    {"g_skew", "g_skew"},
    {"cumsum", "cumsum"},
    {"quantize", "quantize"},
    {"box_cox", "box_cox"},
    {"differencing", "differencing"},
    {"relative_differencing", "relative_differencing"},
    {"logit", "logit"},
    {"ans_combe", "ans_combe"},
    {"fisher", "fisher"},
    {"lumpiness", "lumpiness"},
    {"stability", "stability"},
    {"median_crossing_points", "median_crossing_points"},
    {"mean_crossing_points", "mean_crossing_points"},
    {"flat_spots", "flat_spots"},
    {"high_low_mu", "high_low_mu"},
    {"burstiness", "burstiness"},
    {"improved_burstiness", "improved_burstiness"},
    {"pearson_skewness", "pearson_skewness"},
    {"bowley_skewness", "bowley_skewness"},
    {"histogram_mode", "histogram_mode"},
    {"moments", "moments"},
    {"mean_outlier_test", "mean_outlier_test"},
    {"std_outlier_test", "std_outlier_test"},
    {"piecewise_aggregate_mean", "piecewise_aggregate_mean"},
    {"piecewise_aggregate_median", "piecewise_aggregate_median"},
    {"p_left", "p_left"},
    {"proportion_values_positive", "proportion_values_positive"},
    {"proportion_values_zero", "proportion_values_zero"},
    {"mean_abs_dev", "mean_abs_dev"},
    {"trimmed_mean", "trimmed_mean"},
    {"unique_prop", "unique_prop"},
    {"proportion_within_std_mean", "proportion_within_std_mean"},
    {"proportion_within_std_median", "proportion_within_std_median"},
    {"coefficient_variation", "coefficient_variation"},
    {"mle_gaussian", "mle_gaussian"},
    {"mle_uniform", "mle_uniform"},
    {"variance_larger_than_standard_deviation", "variance_larger_than_standard_deviation"},
    {"has_duplicate_max", "has_duplicate_max"},
    {"has_duplicate_min", "has_duplicate_min"},
    {"has_duplicate", "has_duplicate"},
    {"approximate_entropy", "approximate_entropy"},
    {"auto_correlation", "auto_correlation"},
    {"auto_covariance", "auto_covariance"},
    {"time_reversal_asymmetry_statistic", "time_reversal_asymmetry_statistic"},
    {"c3", "c3"},
    {"cid_ce", "cid_ce"},
    {"symmetry_looking", "symmetry_looking"},
    {"agg_auto_correlation_var", "agg_auto_correlation_var"},
    {"agg_auto_correlation_median", "agg_auto_correlation_median"},
    {"agg_auto_correlation_mean", "agg_auto_correlation_mean"},
    {"agg_auto_correlation_std", "agg_auto_correlation_std"},
    {"energy_ratio_by_chunks", "energy_ratio_by_chunks"},
    {"index_mass_quantile", "index_mass_quantile"},
    {"friedrich_coefficients", "friedrich_coefficients"},
    {"augmented_dickey_fuller_teststat", "augmented_dickey_fuller_teststat"},
    {"augmented_dickey_fuller_p_value", "augmented_dickey_fuller_p_value"},
    {"augmented_dickey_fuller_used_lag", "augmented_dickey_fuller_used_lag"},
    {"partial_auto_correlation", "partial_auto_correlation"},
    {"fft_aggregated_variance", "fft_aggregated_variance"},
    {"fft_aggregated_kurtosis", "fft_aggregated_kurtosis"},
    {"max_langevin_fixed_point", "max_langevin_fixed_point"},
    {"petrosian_fd", "petrosian_fd"},
    {"katz_fd", "katz_fd"},
    {"perm_entropy", "perm_entropy"},
    {"fft_spectral_entropy", "fft_spectral_entropy"},
    {"welch_spectral_entropy", "welch_spectral_entropy"},
    {"svd_entropy", "svd_entropy"},
    {"discrete_cosine", "discrete_cosine"},
    {"normalised_count_above_mean", "normalised_count_above_mean"},
    {"normalised_count_below_mean", "normalised_count_below_mean"},
    {"sum_log_values", "sum_log_values"},
    {"mode_abs_change", "mode_abs_change"},
    {"geometric_mean", "geometric_mean"},
    {"count_nan", "count_nan"},
    {"z_score", "z_score"},
    {"wavelet_feature_haar", "haar_band_stats"},
    {"identity", "identity"},
};

py::object mapper(py::object name) {
    py::object mapping = this_module.get("MAPPING");
    return vb::steal_result(PyObject_GetItem(mapping.ptr(), name.ptr()));
}

py::object get_random_featureset(py::object feature_set_size) {
    py::list keys(this_module.get("MAPPING"));
    py::object drawn = this_module.get("random").attr("sample")(keys, feature_set_size);
    py::list pd_features, np_features;
    for (py::handle key : drawn) {
        bool aggregation = false;
        for (const char* agg : kAggregations) {
            if (vb::eq(key, py::str(agg))) {
                aggregation = true;
                break;
            }
        }
        (aggregation ? pd_features : np_features).append(key);
    }
    py::object pd_out = pd_features.empty() ? py::object(py::none()) : py::object(pd_features);
    py::object np_out = np_features.empty() ? py::object(py::none()) : py::object(np_features);
    return py::make_tuple(pd_out, np_out);
}

}  // namespace

PYBIND11_MODULE(feature_catalog, m) {
    this_module.set(m);
    m.attr("random") = vb::import("random");

    for (const auto& entry : kFunctionEntries) m.attr(entry.second) = vb::import_from(kFunctionsModule, entry.second);

    py::dict mapping;
    for (const char* agg : kAggregations) mapping[py::str(agg)] = py::str(agg);
    for (const auto& entry : kFunctionEntries) mapping[py::str(entry.first)] = m.attr(entry.second);
    m.attr("MAPPING") = mapping;

    vb::def(m, "mapper", {vb::arg("name")}, &mapper,
            "Returns the transformation function based on the name provided by user.     Used in rolling window "
            "function.\n\nParameters:\n    name(string, required): Name of the function to return.\n\nReturn:\n    "
            "Aggregation of function name.\n");

    vb::def(m, "get_random_featureset", {vb::arg("feature_set_size")}, &get_random_featureset,
            "Draws a random set of feature names from MAPPING with the host's global random generator.\n\n"
            "Parameters:\n    feature_set_size(integer, required): Number of feature names to draw, without "
            "replacement.\n\nReturn:\n    Tuple (pd_features, np_features): the drawn aggregation names and the drawn "
            "feature-function names, each a list in draw order, or None when empty.\n");
}
