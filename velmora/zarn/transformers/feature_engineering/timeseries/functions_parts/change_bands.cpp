// Sigma-band features, outlier-dependence tests and burstiness of the feature module.
#include "change_common.hpp"

#include "core/features/outliers.hpp"
#include "core/features/sigma_bands.hpp"

#include <vector>

namespace velmora::functions::change {

namespace cf = velmora::core::features;

namespace {

// ---------------------------------------------------------------- sigma bands

// A feature of (x, <param>, ignore_nan) giving kernel(x, n, value of param); NaN when the
// parameter is not a real number (the band or the cut cannot be laid out).
template <class K>
void def_with_number(py::module_& m, const char* name, vb::Param param, DocParam param_doc, K kernel,
                     const char* summary) {
    // The kernel is captured by value, because the registered function outlives this call.
    def_feature(
        m, name, {p_x(), std::move(param), p_ignore_nan()},
        [kernel](py::handle x, py::handle v, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            // Length is tested before the parameter, though both failures lead to the same NaN
            // guard.
            if (s.n < 1) return nan_guard();
            vb::Number value;
            // try_number reports failure through its return value, so a parameter that is not a
            // number ends in NaN instead of an exception from this function. The features below
            // that use number_arg have no such fallback.
            if (!vb::try_number(v, value)) return nan_guard();
            return vb::np_float(vb::without_gil(s.n, [&] { return kernel(s.data, s.n, value.value); }));
        },
        doc(summary, {doc_x(), std::move(param_doc), doc_ignore_nan()}, "float."));
}

// A band share: p is the half-width of the band in sigmas.
template <class K>
void def_band(py::module_& m, const char* name, K kernel, const char* summary) {
    // The default is the integer 1, but the kernel receives the value member of the parsed number,
    // so whole and fractional widths take the same path.
    def_with_number(m, name, vb::arg("p", 1), doc_param("p", "float", "half-width of the band in sigmas (default 1)."),
                    kernel, summary);
}

void register_bands(py::module_& m) {
    def_feature(
        m, "ratio_beyond_r_sigma", {p_x(), vb::arg("r", 2.0), p_ignore_nan()},
        [](py::handle x, py::handle r, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            // As the length is checked first, r is not looked at for an empty series.
            if (s.n < 1) return nan_guard();
            // r is converted to a plain double here, ahead of without_gil, because reading a
            // Python object needs the interpreter lock.
            const double k = vb::number_arg(r, "r").value;
            return vb::np_float(vb::without_gil(s.n, [&] { return cf::ratio_beyond_r_sigma(s.data, s.n, k); }));
        },
        doc("Computes the share of values farther than r standard deviations from the mean.",
            {doc_x(), doc_param("r", "float", "multiplier of the standard deviation (default 2.0)."), doc_ignore_nan()},
            "float."));

    // Both shares go through def_band, so a p that is not a number gives NaN, unlike r in
    // ratio_beyond_r_sigma.
    def_band(m, "proportion_within_std_mean", cf::proportion_within_std_mean,
             "Computes the share of values within p standard deviations of the mean.");
    def_band(m, "proportion_within_std_median", cf::proportion_within_std_median,
             "Computes the share of values within p robust sigmas (interquartile range / 1.35) of the median.");

    def_feature(
        m, "large_standard_deviation", {p_x(), vb::arg("r", 2.0), p_ignore_nan()},
        [](py::handle x, py::handle r, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            // The feature is a 0 or 1 flag returned as an integer, which has no NaN, so an empty
            // series takes the zero guard where its neighbours take the NaN guard.
            if (s.n < 1) return zero_guard();
            const double k = vb::number_arg(r, "r").value;
            // host_int keeps the flag an integer; the band shares around it use np_float.
            return vb::host_int(vb::without_gil(s.n, [&] { return cf::large_standard_deviation(s.data, s.n, k); }));
        },
        doc("Returns 1 when the standard deviation exceeds r times the range of the values, else 0.",
            {doc_x(), doc_param("r", "float", "share of the range (default 2.0)."), doc_ignore_nan()}, "integer."));

    def_feature(
        m, "high_low_mu", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            // Only the empty series is caught here. A series with no value above or below its
            // mean, such as a constant one, goes on to the kernel.
            if (s.n < 1) return nan_guard();
            return vb::np_float(vb::without_gil(s.n, [&] { return cf::high_low_mu(s.data, s.n); }));
        },
        doc("Computes the mean excess of the values above the mean over the mean shortfall of those below it.",
            {doc_x(), doc_ignore_nan()}, "float."));

    def_feature(
        m, "p_left", {p_x(), vb::arg("th", 0.1), p_ignore_nan()},
        [](py::handle x, py::handle th, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            // th is the share left beyond the distance, so the quantile to look up is its
            // complement: the default 0.1 asks for the 0.9 quantile of the deviations.
            const double q = 1.0 - vb::number_arg(th, "th").value;
            std::vector<double> dev;
            // The deviations are gathered before the kernel runs because their number decides
            // whether there is a quantile to take at all.
            cf::abs_deviations(s.data, s.n, dev);
            // This test precedes the range check on purpose of the result: a series with no usable
            // deviation gives NaN even when th is out of range.
            if (dev.empty()) return nan_guard();  // every deviation is NaN
            // Written as a negated range so that a NaN q, which fails both comparisons, is refused
            // too. A th of 1.5 gives q = -0.5 and raises, while th of 0 or 1 lands on an end of
            // the range and is accepted.
            if (!(q >= 0.0 && q <= 1.0)) vb::raise(vb::exc_ValueError(), "Quantiles must be in the range [0, 1]");
            // dev is captured by reference and lives in this frame, so it stays valid until the
            // kernel has returned.
            return vb::np_float(vb::without_gil(s.n, [&] { return cf::p_left(s.data, s.n, dev, q); }));
        },
        doc("Computes the distance from the mean, in standard deviations, beyond which the share th of the values "
            "lies.",
            {doc_x(), doc_param("th", "float", "share of the values beyond the distance (default 0.1)."),
             doc_ignore_nan()},
            "float."));
}

// ---------------------------------------------------------------- outlier tests and burstiness

// An outlier test: per is the percentage cut from each tail.
template <class K>
void def_outlier_test(py::module_& m, const char* name, K kernel, const char* summary) {
    // per is a percentage and not a fraction: the default 2 stands for the 2nd and the 98th
    // percentile, and 0.02 would cut almost nothing.
    def_with_number(m, name, vb::arg("per", 2), doc_param("per", "float", "percentage cut from each tail (default 2)."),
                    kernel, summary);
}

void register_outliers(py::module_& m) {
    def_outlier_test(m, "mean_outlier_test", cf::mean_outlier_test,
                     "Computes the mean of the values strictly between the per-th and the (100 - per)-th percentile.");
    def_outlier_test(m, "std_outlier_test", cf::std_outlier_test,
                     "Computes the standard deviation of the values strictly between the per-th and the "
                     "(100 - per)-th percentile, divided by the standard deviation of the array.");
    // Both burstiness features accept a single value, so the degenerate cases, such as a mean of
    // zero, are left to their kernels.
    def_scalar(m, "burstiness", 1, cf::burstiness,
               "Computes the burstiness (r - 1) / (r + 1) of an array, r its standard deviation over its mean.");
    def_scalar(m, "improved_burstiness", 1, cf::improved_burstiness,
               "Computes the length-corrected burstiness of an array.");
}

}  // namespace

void register_bands_and_outliers(py::module_& m) {
    register_bands(m);
    register_outliers(m);
}

}  // namespace velmora::functions::change
