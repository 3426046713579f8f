// Order-dependent features of the feature module: change and cumulative sum, locations of
// extremes and of the absolute mass (here), and through the other change_*.cpp files the
// transforms, runs and crossings, trend, tiles and chunks, sigma bands, outlier tests and
// burstiness.
#include "change_common.hpp"
#include "families.hpp"

#include "core/features/changes.hpp"
#include "core/features/locations.hpp"

#include <cmath>

namespace velmora::functions {

namespace cf = velmora::core::features;

namespace change {

// ---------------------------------------------------------------- shared pieces

double leps() { return vb::to_real(this_module.get("LEPS")); }

// ---------------------------------------------------------------- change and cumulative sum

namespace {

// The number handed to def_scalar is the shortest series that reaches the kernel; anything shorter
// returns the NaN guard. A kernel registered with 1 must therefore cope with a single value, which
// has no neighbour to be compared with.
void register_change_and_cumsum(py::module_& m) {
    def_feature(
        m, "cumsum", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            // An empty series leaves here before any array is allocated, so the result is then the
            // zero guard's and not the array that longer input gives.
            if (s.n < 1) return zero_guard();
            // The output has one slot for each value of the prepared series, and the kernel writes
            // straight into that buffer, so nothing is copied afterwards.
            vb::DoubleArray out = vb::new_doubles(s.n);
            cf::cumsum(s.data, s.n, out.mutable_data());
            // The lambda is declared to return py::object, not the array type; the move hands the
            // array's reference over to that result.
            return std::move(out);
        },
        doc("Computes the cumulative sum of an array.", {doc_x(), doc_ignore_nan()}, "numpy array."));

    // The minimum length of 1 is what makes reading x[0] valid.
    def_scalar(
        m, "past_value", 1, [](const double* x, std::size_t) { return x[0]; },
        "Returns the first (oldest) value of an array.");
    // One value is enough because n - 1 is then 0 and the value is subtracted from itself, giving
    // 0 for a finite value. For 3, 5, 4 the result is 4 - 3 = 1.
    def_scalar(
        m, "delta_diff", 1, [](const double* x, std::size_t n) { return x[n - 1] - x[0]; },
        "Computes the last value minus the first value of an array.");
    // A series of one value gives NaN here, while delta_diff accepts it: the threshold is 2 for
    // this feature and the two sums below.
    def_scalar(m, "rate_of_change", 2, cf::rate_of_change,
               "Computes the last value minus the first value, divided by the number of values.");
    def_scalar(m, "sum_of_change", 2, cf::sum_of_change, "Computes the sum of the first differences of an array.");
    def_scalar(m, "absoluate_sum_of_changes", 2, cf::absolute_sum_of_changes,
               "Computes the sum of the absolute first differences of an array.");
    def_scalar(m, "mean_change", 1, cf::mean_change, "Computes the mean of the first differences of an array.");
    def_scalar(m, "mean_abs_change", 1, cf::mean_abs_change,
               "Computes the mean of the absolute first differences of an array.");
    def_scalar(m, "mode_abs_change", 1, cf::mode_abs_change,
               "Computes the most frequent absolute first difference of an array.");
    def_scalar(m, "mean_second_derivative_central", 1, cf::mean_second_derivative_central,
               "Computes the mean of the central second differences of an array, halved.");
    def_scalar(m, "rate_of_cumulative_sum", 1, cf::rate_of_cumulative_sum,
               "Computes the range of the cumulative deviations from the mean, divided by n times the standard "
               "deviation.");
}

// ---------------------------------------------------------------- locations

namespace {

// An extreme location: the NaN scan is left to the kernel's own pass (prepare_checked).
template <class K>
void def_location(py::module_& m, const char* name, bool maximum, bool last, K kernel, const char* summary) {
    // Both the flags and the kernel are captured because there are two ways to the answer:
    // location_if_no_nan takes the flags when the series has not been scanned for NaN, and the
    // kernel runs when that question is settled.
    def_feature(
        m, name, {p_x(), p_ignore_nan()},
        [maximum, last, kernel](py::handle x, py::handle ignore_nan) -> py::object {
            return prepare_checked(x, ignore_nan, [&](const Series& s, bool unchecked) -> py::object {
                // The length test comes before both ways, since an empty series has no extreme to
                // locate.
                if (s.n < 1) return nan_guard();
                if (unchecked) {
                    double v = 0.0;
                    // A null py::object, which is not None, tells prepare_checked that this pass
                    // met a NaN and gave no answer. It is a signal between the two functions and
                    // must not be confused with a NaN result.
                    if (!cf::location_if_no_nan(s.data, s.n, maximum, last, &v)) return py::object();
                    return vb::np_float(v);
                }
                // This branch must agree with the one above on a series without NaN, or the result
                // would depend on which way was taken.
                return vb::np_float(kernel(s.data, s.n));
            });
        },
        doc(summary, {doc_x(), doc_ignore_nan()}, "float."));
}

}  // namespace

void register_locations(py::module_& m) {
    // The two flags, maximum then last, have to describe the same extreme as the kernel beside
    // them. A mismatch would compile and show only on one of the two ways through def_location.
    def_location(m, "first_location_of_minimum", false, false, cf::first_location_of_minimum,
                 "Computes the relative position of the first occurrence of the minimum of an array.");
    def_location(m, "first_location_of_maximum", true, false, cf::first_location_of_maximum,
                 "Computes the relative position of the first occurrence of the maximum of an array.");
    def_location(m, "last_location_of_minimum", false, true, cf::last_location_of_minimum,
                 "Computes the relative position just past the last occurrence of the minimum of an array.");
    def_location(m, "last_location_of_maximum", true, true, cf::last_location_of_maximum,
                 "Computes the relative position just past the last occurrence of the maximum of an array.");

    def_feature(
        m, "index_mass_quantile", {p_x(), vb::arg("q", 0.5), p_ignore_nan()},
        [](py::handle x, py::handle q, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            // The guard stands before q is read, so an empty series gives NaN whatever was passed
            // as q.
            if (s.n < 1) return nan_guard();
            const double level = vb::number_arg(q, "q").value;
            // The lambda works on raw doubles only; q has already been turned into a plain number,
            // so no Python object is touched inside without_gil.
            return vb::np_float(vb::without_gil(s.n, [&] { return cf::index_mass_quantile(s.data, s.n, level); }));
        },
        doc("Computes the relative position at which the running sum of absolute values first reaches the share q "
            "of their total.",
            {doc_x(), doc_param("q", "float", "share of the absolute mass to reach (default 0.5)."), doc_ignore_nan()},
            "float."));
}

}  // namespace

void register_changes(py::module_& m) {
    register_change_and_cumsum(m);
    register_locations(m);
}

}  // namespace change

// The order of these four calls does not settle the order in the module, because order_functions
// later re-inserts the functions named in the feature table.
void register_change_features(pybind11::module_& m) {
    change::register_changes(m);
    change::register_transforms(m);
    change::register_runs_and_trend(m);
    change::register_bands_and_outliers(m);
}

}  // namespace velmora::functions
