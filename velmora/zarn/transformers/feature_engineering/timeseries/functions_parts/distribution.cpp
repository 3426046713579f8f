// Order-independent distribution statistics of the feature module: basic aggregates,
// dispersion, quantile and shape measures, repetition and mode, flux percentiles, moments,
// mean-relative counts, proportions, spread, amplitude and recurrence sums.
//
// Each feature is the common frame (frame.hpp) around one kernel of cpp/core/features/.
// Where a parameter takes a value the kernel does not cover (a sequence of quantile levels,
// a fractional moment order, a bin rule other than "auto"), the feature hands the series
// to the library routine that defines it, so that its result or its error is that
// routine's own.
#include "families.hpp"
#include "frame.hpp"

#include "core/features/aggregates.hpp"
#include "core/features/dispersion.hpp"
#include "core/features/flux.hpp"
#include "core/features/mean_counts.hpp"
#include "core/features/moments.hpp"
#include "core/features/repetition.hpp"
#include "core/features/spread.hpp"
#include "core/numeric/distinct.hpp"
#include "core/numeric/npexact.hpp"
#include "core/numeric/select.hpp"

#include <cmath>
#include <vector>

namespace velmora::functions {

namespace cf = velmora::core::features;
namespace cn = velmora::core::numeric;

namespace {

// ---------------------------------------------------------------- helpers

// Registers a feature with the parameters (x, ignore_nan): `body` receives the prepared
// series and returns the result (its guard included).
template <class Body>
void def_simple(py::module_& m, const char* name, const char* summary, const char* result, Body body,
                bool aggregates_doc = false) {
    // The registered function outlives this call, so body is captured by value. It sees the series
    // after the NaN handling of prepare and must answer an empty one itself, since dropping NaN
    // values can leave nothing.
    def_feature(
        m, name, {p_x(), p_ignore_nan()},
        [body](py::handle x, py::handle ignore_nan) -> py::object { return body(prepare(x, ignore_nan)); },
        doc(summary, {doc_x(), aggregates_doc ? doc_ignore_nan_aggregates() : doc_ignore_nan()}, result));
}

// def_simple for a body that any NaN value turns into a NaN result: the NaN scan is made
// only when the result says there may be one (prepare_then).
template <class Body>
void def_nan_propagating(py::module_& m, const char* name, const char* summary, const char* result, Body body) {
    // A body belongs here only if a single NaN among the values is enough to make its result NaN;
    // otherwise a NaN could go unnoticed. The median, which ranks values, and the count therefore
    // use def_simple.
    def_feature(
        m, name, {p_x(), p_ignore_nan()},
        [body](py::handle x, py::handle ignore_nan) -> py::object { return prepare_then(x, ignore_nan, body); },
        doc(summary, {doc_x(), doc_ignore_nan()}, result));
}

// A feature of the mean and the values (guard NaN for an empty series): a NaN value makes
// the mean NaN, so the NaN scan waits for that (prepare_checked).
template <class Body>
void def_mean_relative(py::module_& m, const char* name, const char* summary, const char* result, Body body) {
    def_feature(
        m, name, {p_x(), p_ignore_nan()},
        [body](py::handle x, py::handle ignore_nan) -> py::object {
            return prepare_checked(x, ignore_nan, [&body](const Series& s, bool unchecked) -> py::object {
                if (s.n < 1) return nan_guard();
                const double mu = cn::mean(s.data, s.n);
                // The empty object is not a result but a request to prepare_checked for the NaN
                // scan. The scan has to decide, because a NaN mean does not prove a NaN value: inf
                // and -inf together also give one. Once the scan is made, unchecked is false and
                // body receives the mean as it is.
                if (unchecked && std::isnan(mu)) return py::object();
                return body(s, mu);
            });
        },
        doc(summary, {doc_x(), doc_ignore_nan()}, result));
}

// The module's own `quantile`, as registered: calls by name take the native path while
// the module's name still refers to it.
vb::NativeName quantile_name;

// Boxes the level, so that the native path and a replaced quantile get the same Python argument.
// Callers pass the temporary as a handle, which owns nothing; it lives to the end of the calling
// expression, long enough for the call.
py::object level(double q) { return vb::host_float(q); }

// ---------------------------------------------------------------- quantiles

py::object quantile_impl(py::handle x, py::handle q, py::handle ignore_nan) {
    Series s = prepare(x, ignore_nan);
    // Comes before the level is examined: an empty series gives the guard even with a level that
    // numpy would refuse.
    if (s.n < 1) return nan_guard();
    double level_value;
    // Both ends are included. A NaN level fails the comparisons and, like 1.5 or -0.1, falls
    // through to numpy, which raises its own error for them.
    if (vb::try_real(q, level_value) && level_value >= 0.0 && level_value <= 1.0) {
        return vb::np_float(cn::quantile_select(s.data, s.n, level_value));
    }
    // Sequences of levels and levels numpy refuses: numpy decides.
    return vb::import_attr("numpy", "quantile")(s.array, q);
}

py::object call_quantile(py::handle x, double q, py::handle ignore_nan) {
    // Asked at each call, so that quantile_25, quantile_75, quantile_range and bowley_skewness
    // follow a replacement of quantile in the module. The replacement gets the same three
    // positional arguments.
    if (quantile_name.is_native()) return quantile_impl(x, level(q), ignore_nan);
    return quantile_name.get()(x, level(q), ignore_nan);
}

py::object quantile_range_impl(py::handle x, py::handle ignore_nan) {
    py::object q75 = call_quantile(x, 0.75, ignore_nan);
    py::object q25 = call_quantile(x, 0.25, ignore_nan);
    // Subtracted as Python objects, because a replaced quantile may return something other than a
    // double. steal_result takes over the new reference that the number protocol returns.
    return vb::steal_result(PyNumber_Subtract(q75.ptr(), q25.ptr()));
}

void register_quantiles(py::module_& m) {
    def_feature(
        m, "quantile", {p_x(), vb::arg("q", py::float_(0.5)), p_ignore_nan()},
        [](py::handle x, py::handle q, py::handle ignore_nan) { return quantile_impl(x, q, ignore_nan); },
        doc("Computes quantile of an array.",
            {doc_x(), doc_param("q", "float", "quantile level between 0 and 1 (default 0.5)."), doc_ignore_nan()},
            "float."));
    // Taken right after the registration above, so that it refers to the function just placed
    // under the name. The features below read it only when they are called.
    quantile_name = vb::NativeName(m, "quantile");

    def_feature(
        m, "quantile_25", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) { return call_quantile(x, 0.25, ignore_nan); },
        doc("Computes 25th quantile of an array.", {doc_x(), doc_ignore_nan()}, "float."));
    def_feature(
        m, "quantile_75", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) { return call_quantile(x, 0.75, ignore_nan); },
        doc("Computes 75th quantile of an array.", {doc_x(), doc_ignore_nan()}, "float."));
    def_feature(
        m, "quantile_range", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) { return quantile_range_impl(x, ignore_nan); },
        doc("Computes quantile range (75th minus 25th quantile) of an array.", {doc_x(), doc_ignore_nan()}, "float."));

    def_feature(
        m, "bowley_skewness", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            // Validated once and passed on as an array, so that the three calls do not each start
            // from the raw input. NaN handling is left to them, which is why ignore_nan is handed
            // through unchanged.
            Series s = validate(x);
            py::object q25 = call_quantile(s.array, 0.25, ignore_nan);
            py::object q50 = call_quantile(s.array, 0.5, ignore_nan);
            py::object q75 = call_quantile(s.array, 0.75, ignore_nan);
            py::object two = py::int_(2);
            // The result is (q75 + q25 - 2 q50) / (q75 - q25), in Python arithmetic for the sake
            // of a replaced quantile. Quartiles 2, 3 and 6 give (8 - 6) / 4 = 0.5, a longer upper
            // side.
            py::object num = vb::steal_result(PyNumber_Add(q75.ptr(), q25.ptr()));
            py::object twice = vb::steal_result(PyNumber_Multiply(two.ptr(), q50.ptr()));
            num = vb::steal_result(PyNumber_Subtract(num.ptr(), twice.ptr()));
            py::object den = vb::steal_result(PyNumber_Subtract(q75.ptr(), q25.ptr()));
            // When q25 equals q75 the median equals them too, and numpy scalars make 0 / 0 a NaN,
            // where plain Python floats would raise ZeroDivisionError.
            return vb::steal_result(PyNumber_TrueDivide(num.ptr(), den.ptr()));
        },
        doc("Computes Bowley skewness (quartile coefficient of skewness) of an array.", {doc_x(), doc_ignore_nan()},
            "float."));
}

// ---------------------------------------------------------------- basic aggregates

void register_aggregates(py::module_& m) {
    def_nan_propagating(m, "mean", "Computes mean of an array.", "float.", [](const Series& s) -> py::object {
        if (s.n < 1) return nan_guard();
        return vb::np_float(cn::mean(s.data, s.n));
    });
    // Has no guard, unlike its neighbours: an empty series reaches cn::sum with n = 0 and the sum
    // it returns stands.
    def_nan_propagating(m, "sum_values", "Computes sum of an array.", "float.",
                        [](const Series& s) -> py::object { return vb::np_float(cn::sum(s.data, s.n)); });
    def_nan_propagating(m, "minimum", "Computes minimum of an array.", "float.", [](const Series& s) -> py::object {
        if (s.n < 1) return nan_guard();
        return vb::np_float(cn::amin(s.data, s.n));
    });
    def_nan_propagating(m, "maximum", "Computes maximum of an array.", "float.", [](const Series& s) -> py::object {
        if (s.n < 1) return nan_guard();
        return vb::np_float(cn::amax(s.data, s.n));
    });
    def_simple(m, "median", "Computes median of an array.", "float.", [](const Series& s) -> py::object {
        if (s.n < 1) return nan_guard();
        return vb::np_float(cn::median(s.data, s.n));
    });
    def_nan_propagating(m, "std", "Computes standard deviation of an array.", "float.",
                        [](const Series& s) -> py::object {
                            if (s.n < 1) return nan_guard();
                            return vb::np_float(cn::std_dev(s.data, s.n));
                        });
    def_nan_propagating(m, "variance", "Computes variance of an array.", "float.", [](const Series& s) -> py::object {
        if (s.n < 1) return nan_guard();
        return vb::np_float(cn::var(s.data, s.n));
    });
    // Counts what prepare leaves, so the result depends on ignore_nan where the series holds NaN
    // values. An empty series is simply 0 and needs no guard.
    def_simple(m, "count", "Computes count of an array.", "integer.",
               [](const Series& s) -> py::object { return vb::host_int(static_cast<long long>(s.n)); });
    def_nan_propagating(m, "abs_energy", "Computes absolute energy (sum of squares) of an array.", "float.",
                        [](const Series& s) -> py::object {
                            if (s.n < 1) return nan_guard();
                            return vb::np_float(cf::abs_energy(s.data, s.n));
                        });
    def_feature(
        m, "sum_log_values", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            // Zeros go after the NaN handling, because one logarithm of 0 would make the whole sum
            // minus infinity. A series of nothing but zeros is empty at this point and gives
            // zero_guard. Negative values are not removed.
            Series s = drop_zero(prepare(x, ignore_nan));
            if (s.n < 1) return zero_guard();
            return vb::np_float(cf::sum_log(s.data, s.n));
        },
        doc("Computes sum of natural logarithms of the non-zero values of an array.", {doc_x(), doc_ignore_nan()},
            "float."));
    def_feature(
        m, "trimmed_mean", {p_x(), vb::arg("n", py::float_(0.1)), p_ignore_nan()},
        [](py::handle x, py::handle n, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            double p;
            if (vb::try_real(n, p)) {
                // The number of values cut at each end, rounded towards zero: 25 values with p =
                // 0.1 give 2.5 and so 2. A p of -0.01 with 10 values truncates to -0.0, which
                // passes the test below as no cut.
                const double cut = std::trunc(p * static_cast<double>(s.n));
                // Tested as a double before the cast, since converting a NaN, negative or huge
                // value to size_t is undefined. Both cuts together may take the whole series but
                // not more: 4 values with p = 0.5 give a cut of 2 and still go to the kernel.
                if (std::isfinite(cut) && cut >= 0.0 && 2.0 * cut <= static_cast<double>(s.n))
                    return vb::np_float(cf::trimmed_mean(s.data, s.n, static_cast<std::size_t>(cut)));
            }
            // A proportion the library refuses (or one of another kind): its own answer.
            return this_module.get("trim_mean")(s.array, n);
        },
        doc("Computes trimmed mean of an array.",
            {doc_x(), doc_param("n", "float", "proportion of values cut off each end (default 0.1)."),
             doc_ignore_nan()},
            "float."));
    def_simple(m, "geometric_mean", "Computes geometric mean of an array.", "float.",
               [](const Series& s) -> py::object {
                   if (s.n < 1) return nan_guard();
                   return vb::np_float(cf::geometric_mean(s.data, s.n));
               });
    def_feature(
        m, "count_nan", {p_x()},
        [](py::handle x) -> py::object {
            // Uses validate, not prepare: dropping NaN values first would remove the very values
            // to be counted.
            Series s = validate(x);
            return vb::host_int(static_cast<long long>(cn::count_nan(s.data, s.n)));
        },
        doc("Computes count of NaN values in an array.", {doc_x()}, "integer."));
}

// ---------------------------------------------------------------- dispersion and shape

py::object fit_pair(const Series& s, bool normal) {
    if (s.n < 1) return nan_guard();
    if (!cf::all_finite(s.data, s.n)) {
        // The library's fit decides what non-finite data give (an error).
        const char* dist = normal ? "norm" : "uniform";
        py::tuple r = this_module.get(dist).attr("fit")(s.array);
        // Turned into an array, so that the result has the same type as on the native path should
        // the library's fit return instead of raising.
        return vb::import_attr("numpy", "array")(r);
    }
    // Location first, then scale, the order in which the library's fit returns them. For the
    // uniform distribution the maximum likelihood pair of 2, 5, 9 is 2 and 7: the minimum and the
    // range.
    double pair[2];
    if (normal)
        cf::fit_normal(s.data, s.n, &pair[0], &pair[1]);
    else
        cf::fit_uniform(s.data, s.n, &pair[0], &pair[1]);
    return vb::to_array(pair, 2);
}

void register_dispersion(py::module_& m) {
    // No guard here: an empty series goes to the kernel with n = 0, and the kernel's value is the
    // result.
    def_simple(m, "median_abs_dev", "Computes median absolute deviation of an array.", "float.",
               [](const Series& s) -> py::object { return vb::np_float(cf::median_abs_dev(s.data, s.n)); });
    def_feature(
        m, "variance_larger_than_standard_deviation", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            // a NaN value makes the variance NaN: the NaN scan waits for that
            return prepare_checked(x, ignore_nan, [](const Series& s, bool unchecked) -> py::object {
                if (s.n < 1) return zero_guard();
                const double v = cn::var(s.data, s.n);
                if (unchecked && std::isnan(v)) return py::object();
                // The variance alone settles the question, since the standard deviation is its
                // square root: 4 is larger than 2, but 0.25 is not larger than 0.5. The turning
                // point is a variance of 1.
                return vb::host_int(cf::variance_larger_than_standard_deviation(v));
            });
        },
        doc("Computes whether the variance of an array is larger than its standard deviation.",
            {doc_x(), doc_ignore_nan()}, "integer."));
    def_simple(m, "small_kurtosis", "Computes small-sample kurtosis of an array.", "float.",
               [](const Series& s) -> py::object {
                   // The small-sample factors need at least four values.
                   if (s.n < 4) return nan_guard();
                   // The usual small-sample denominator is (n - 1)(n - 2)(n - 3), which is zero
                   // for three values.
                   return vb::np_float(cf::small_kurtosis(s.data, s.n));
               });
    def_feature(
        m, "coefficient_variation", {p_x(), vb::arg("k", py::int_(1)), p_ignore_nan()},
        [](py::handle x, py::handle k, py::handle ignore_nan) -> py::object {
            // a NaN value makes a real order's result NaN: the NaN scan waits for that
            return prepare_checked(x, ignore_nan, [&k](const Series& s, bool unchecked) -> py::object {
                if (s.n < 1) return nan_guard();
                double kd;
                if (vb::try_real(k, kd)) {
                    // Decided before any statistic is computed, so a negative order gives the
                    // guard without a NaN scan.
                    if (kd < 0.0) return nan_guard();
                    const double v = cf::coefficient_variation(s.data, s.n, kd);
                    // A NaN result only suggests a NaN value: a deviation and a mean that are both
                    // 0 also divide to NaN. The empty object asks for the scan, and after it the
                    // NaN is returned as it stands.
                    if (unchecked && std::isnan(v)) return py::object();
                    return vb::np_float(v);
                }
                if (unchecked) return py::object();  // other orders: the NaN scan first
                py::object zero = py::int_(0);
                if (vb::lt(k, zero)) return nan_guard();
                // An order that is not a plain real is raised with Python's power, so any object
                // that supports it works. The value is std ** k / mean ** k: a deviation of 2 and
                // a mean of 4 with order 2 give 4 / 16 = 0.25. Py_None means no modulus.
                py::object num =
                    vb::steal_result(PyNumber_Power(vb::np_float(cn::std_dev(s.data, s.n)).ptr(), k.ptr(), Py_None));
                py::object den =
                    vb::steal_result(PyNumber_Power(vb::np_float(cn::mean(s.data, s.n)).ptr(), k.ptr(), Py_None));
                return vb::steal_result(PyNumber_TrueDivide(num.ptr(), den.ptr()));
            });
        },
        doc("Computes coefficient of variation of order k of an array.",
            {doc_x(), doc_param("k", "integer", "order of the coefficient (default 1)."), doc_ignore_nan()}, "float."));
    def_simple(m, "mean_variance", "Computes variability index (standard deviation over mean) of an array.", "float.",
               [](const Series& s) -> py::object {
                   if (s.n < 1) return nan_guard();
                   return vb::np_float(cf::mean_variance(s.data, s.n));
               });
    def_simple(m, "mle_gaussian", "Computes maximum likelihood location and scale of a normal fit of an array.",
               "numpy array.", [](const Series& s) { return fit_pair(s, true); });
    def_simple(m, "mle_uniform", "Computes maximum likelihood location and scale of a uniform fit of an array.",
               "numpy array.", [](const Series& s) { return fit_pair(s, false); });
}

// ---------------------------------------------------------------- repetition and mode

py::object histogram_mode_impl(py::handle x, py::handle num_bins, py::handle ignore_nan) {
    Series s = prepare(x, ignore_nan);
    if (s.n < 1) return nan_guard();
    // Stays -1 for the string "auto" and is passed to the kernel like that; an explicit number of
    // bins is at least 1 when it gets there.
    long long bins = -1;
    bool native = false;
    if (PyUnicode_Check(num_bins.ptr())) {
        // Only the exact string "auto" is native. Any other rule name, such as "fd", leaves native
        // false and reaches numpy, which also rejects unknown names. Python floats skip both
        // branches and go to numpy too, even a whole one such as 10.0.
        native = PyUnicode_CompareWithASCIIString(num_bins.ptr(), "auto") == 0;
    } else if (!PyFloat_Check(num_bins.ptr())) {
        double exact = 0.0;
        // exact holds the number as a double, so one beyond the range of long long shows as a
        // mismatch with bins. If positive it is refused as too large; if negative, bins becomes 0
        // and numpy raises its own error, as it does for 0 or -3.
        if (vb::try_index(num_bins, bins, &exact)) {
            // more bins than the input could fill (or beyond the integer range) would
            // only take memory
            if (exact != static_cast<double>(bins) && exact > 0.0)
                vb::raise_too_large("num_bins", num_bins, vb::count_limit(s.n));
            if (exact != static_cast<double>(bins)) bins = 0;  // out of range: numpy decides
            if (bins > vb::count_limit(s.n)) vb::raise_too_large("num_bins", num_bins, vb::count_limit(s.n));
            native = bins >= 1;
        }
    }
    double result;
    // The kernel may decline by returning false. result is read only on success, and otherwise the
    // count starts afresh in numpy with the caller's own num_bins.
    if (native && cf::histogram_mode(s.data, s.n, bins, &result)) return vb::np_float(result);
    // Other bin rules, explicit edges, and what the native count cannot settle.
    py::tuple hist = vb::import_attr("numpy", "histogram")(s.array, py::arg("bins") = num_bins);
    // Converted to contiguous 64-bit counts whatever integer type numpy returns, because
    // histogram_mode_of below reads them through a plain pointer.
    py::array_t<long long, py::array::c_style | py::array::forcecast> counts(hist[0]);
    vb::DoubleArray edges = vb::as_doubles(hist[1]);
    // An explicit list with a single edge makes no bin at all, and the maximum of no counts does
    // not exist. The message is the one numpy's max gives for an empty array.
    if (counts.size() == 0)
        vb::raise(vb::exc_ValueError(), "zero-size array to reduction operation maximum which has no identity");
    // There is one more edge than there are counts, and the size passed is that of the counts.
    // Counts 3, 1, 3 over the edges 0, 1, 2, 3 tie at the centres 0.5 and 2.5, so the result is
    // 1.5, inside the middle bin.
    return vb::np_float(cf::histogram_mode_of(counts.data(), edges.data(), static_cast<std::size_t>(counts.size())));
}

namespace {

// A long series without NaN whose values lie on a grid (rounded measurements) is counted
// in one pass over a table of the grid's points (core/numeric/distinct.hpp).  Any other is
// counted on numpy's sorted copy where most values are distinct: its vectorised sort and
// one pass over the runs of equal values beat counting in a hash table (about 4x on 100,000
// distinct values); where the values repeat much the hash table stays small and counts
// faster.  The sums of reoccurring values, which order the distinct values anyway, take the
// grid or else the sorted copy.
constexpr std::size_t kSortWithNumpy = 16384;
// Must not exceed kSortWithNumpy: sorted_by_numpy reads this many values after checking only that
// the series has at least kSortWithNumpy.
constexpr std::size_t kHead = 4096;  // values whose distinct share tells the two kinds apart

// Fills sorted and returns true, or returns false with sorted untouched, and the caller then uses
// its own kernel. NaN values rule the sorted copy out because a NaN equals nothing, itself
// included, so runs of equal values would not describe them.
bool sorted_by_numpy(const Series& s, vb::DoubleArray& sorted, bool only_if_mostly_distinct) {
    if (s.n < kSortWithNumpy || cn::has_nan(s.data, s.n)) return false;
    // Judges by the first 4096 values alone: 2048 distinct ones or fewer mean false, 2049 mean
    // that the series is sorted. Series whose start is unlike the rest only lose speed, since both
    // ways count the same thing.
    if (only_if_mostly_distinct && 2 * cn::tally_distinct(s.data, kHead).distinct <= kHead) return false;
    // numpy's sort function returns a new array, so the caller's series keeps its order.
    sorted = vb::as_doubles(vb::call(vb::import_attr("numpy", "sort"), s.array));
    return true;
}

// The tallies of a long series without NaN: on the grid of rounded values (one pass, see
// core/numeric/distinct.hpp), else on numpy's sorted copy where most values are distinct;
// false for the hash table of the feature's own kernel.
bool tally_long(const Series& s, cn::DistinctTally& t) {
    // The length is tested first, so that a short series is not scanned for NaN values at all.
    if (s.n < kSortWithNumpy || cn::has_nan(s.data, s.n)) return false;
    if (cn::tally_on_grid(s.data, s.n, t)) return true;
    vb::DoubleArray sorted;
    if (!sorted_by_numpy(s, sorted, true)) return false;
    // One pass over runs of equal values. For 1, 2, 2, 3, 3, 3 there are 3 distinct values, 2 of
    // them reoccurring, which cover 5 data points.
    t = cn::tally_sorted(sorted.data(), s.n);
    return true;
}

std::size_t distinct_count_of(const Series& s) {
    cn::DistinctTally t;
    // t is meaningful only when tally_long returned true; otherwise the kernel counts from the
    // start.
    if (tally_long(s, t)) return t.distinct;
    return cf::distinct_count(s.data, s.n);
}

// The sum of reoccurring values (data points) of a long series without NaN, on the grid or
// on numpy's sorted copy; false for the feature's own kernel.
bool reoccurring_sum_long(const Series& s, bool each_occurrence, double& out) {
    // each_occurrence chooses between two sums. For 1, 2, 2, 3, 3, 3 it is 2 + 2 + 3 + 3 + 3 = 13
    // when true and 2 + 3 = 5 when false. out is read by the callers only after a true return.
    if (s.n < kSortWithNumpy || cn::has_nan(s.data, s.n)) return false;
    if (cn::reoccurring_sum_on_grid(s.data, s.n, each_occurrence, out)) return true;
    vb::DoubleArray sorted;
    // The last argument is false because a sorted copy is wanted here even where values repeat
    // much.
    if (!sorted_by_numpy(s, sorted, false)) return false;
    out = cn::reoccurring_sum_sorted(sorted.data(), s.n, each_occurrence);
    return true;
}

}  // namespace

void register_repetition(py::module_& m) {
    def_simple(m, "has_duplicate", "Computes whether any value of an array occurs more than once.", "integer.",
               [](const Series& s) -> py::object {
                   if (s.n < 1) return zero_guard();
                   return vb::host_int(cf::has_repeated_value(s.data, s.n) ? 1 : 0);
               });
    def_simple(m, "has_duplicate_min", "Computes whether the minimum of an array occurs more than once.", "integer.",
               [](const Series& s) -> py::object {
                   if (s.n < 1) return zero_guard();
                   // The count includes the minimum itself, so 2 is the first repetition: 1, 1, 5
                   // gives 1, while 1, 5, 5 gives 0 although 5 is repeated.
                   return vb::host_int(cf::count_equal_min(s.data, s.n) >= 2 ? 1 : 0);
               });
    def_simple(m, "has_duplicate_max", "Computes whether the maximum of an array occurs more than once.", "integer.",
               [](const Series& s) -> py::object {
                   if (s.n < 1) return zero_guard();
                   return vb::host_int(cf::count_equal_max(s.data, s.n) >= 2 ? 1 : 0);
               });
    def_simple(m, "ratio_unique_value_number_to_time_series_length",
               "Computes ratio of the number of distinct values to the length of an array.", "float.",
               [](const Series& s) -> py::object {
                   if (s.n < 1) return zero_guard();
                   const double k = static_cast<double>(distinct_count_of(s));
                   return vb::host_float(k / static_cast<double>(s.n));
               });
    // The same ratio as ratio_unique_value_number_to_time_series_length, 3 / 4 for 1, 2, 2, 3. The
    // two features differ for an empty series, which gives nan_guard here and zero_guard there.
    def_simple(m, "unique_prop", "Computes proportion of distinct values of an array.", "float.",
               [](const Series& s) -> py::object {
                   if (s.n < 1) return nan_guard();
                   const double k = static_cast<double>(distinct_count_of(s));
                   return vb::host_float(k / static_cast<double>(s.n));
               });
    def_simple(m, "percentage_of_reoccurring_values_to_all_values",
               "Computes share of the data points whose value occurs more than once in an array.\n\n"
               "A share of data points, despite the name: the share of the distinct values that\n"
               "occur more than once is percentage_of_reoccurring_datapoints_to_all_datapoints.",
               "float.",
               [](const Series& s) -> py::object {
                   if (s.n < 1) return zero_guard();
                   cn::DistinctTally t;
                   // The condition runs before either branch, so t is filled by the time it is
                   // read. For 1, 2, 2, 3, 3, 3 the share is 5 of 6 points.
                   const double k = static_cast<double>(tally_long(s, t) ? t.reoccurring_points
                                                                         : cf::count_reoccurring_points(s.data, s.n));
                   return vb::np_float(k / static_cast<double>(s.n));
               });
    def_simple(m, "percentage_of_reoccurring_datapoints_to_all_datapoints",
               "Computes share of the distinct values of an array that occur more than once.\n\n"
               "A share of distinct values, despite the name: the share of the data points whose\n"
               "value occurs more than once is percentage_of_reoccurring_values_to_all_values.",
               "float.",
               [](const Series& s) -> py::object {
                   if (s.n < 1) return zero_guard();
                   cn::DistinctTally t;
                   if (tally_long(s, t)) {
                       // The denominator is the number of distinct values, not the length: 1, 2,
                       // 2, 3, 3, 3 gives 2 / 3. It cannot be 0, because tally_long accepts only
                       // long series.
                       return vb::np_float(static_cast<double>(t.reoccurring_values) / static_cast<double>(t.distinct));
                   }
                   return vb::np_float(cf::share_of_reoccurring_values(s.data, s.n));
               });
    def_feature(
        m, "histogram_mode", {p_x(), vb::arg("num_bins", py::str("auto")), p_ignore_nan()},
        [](py::handle x, py::handle num_bins, py::handle ignore_nan) {
            return histogram_mode_impl(x, num_bins, ignore_nan);
        },
        doc("Computes histogram mode of an array.\n\n"
            "When several bins share the highest count the result is the mean of their centres,\n"
            "which may lie in an emptier bin between them.",
            {doc_x(), doc_param("num_bins", "integer or string", "bins of the histogram (default \"auto\")."),
             doc_ignore_nan()},
            "float."));
}

// ---------------------------------------------------------------- flux percentiles

void register_flux(py::module_& m) {
    struct Band {
        const char* name;
        const char* summary;
        double lower, upper;
    };
    // Each pair lies evenly around the median at 50, and its width is the number in the name: 32.5
    // to 67.5 spans 35. A new band needs only a row here, as the loop below registers them all.
    static const Band bands[] = {
        {"flux_percentile_ratio_mid20", "Computes flux percentile ratio of mid 20.", 40.0, 60.0},
        {"flux_percentile_ratio_mid35", "Computes flux percentile ratio of mid 35.", 32.5, 67.5},
        {"flux_percentile_ratio_mid50", "Computes flux percentile ratio of mid 50.", 25.0, 75.0},
        {"flux_percentile_ratio_mid65", "Computes flux percentile ratio of mid 65.", 17.5, 82.5},
        {"flux_percentile_ratio_mid80", "Computes flux percentile ratio of mid 80.", 10.0, 90.0},
    };
    for (const Band& b : bands) {
        // Copied out of the row, so that each registered lambda keeps its own two numbers by value
        // and no reference to the loop variable.
        const double lower = b.lower, upper = b.upper;
        def_simple(m, b.name, b.summary, "float.", [lower, upper](const Series& s) -> py::object {
            if (s.n < 1) return nan_guard();
            return vb::np_float(cf::flux_percentile_ratio(s.data, s.n, lower, upper));
        });
    }
    def_simple(m, "percent_difference_flux_percentile", "Computes percentile ratio against median.", "float.",
               [](const Series& s) -> py::object {
                   if (s.n < 1) return nan_guard();
                   return vb::np_float(cf::percent_difference_flux_percentile(s.data, s.n));
               });
}

// ---------------------------------------------------------------- moments and skewness

py::object moments_impl(py::handle x, py::handle mom, py::handle ignore_nan) {
    Series s = prepare(x, ignore_nan);
    if (s.n < 1) return nan_guard();
    const double sigma = cn::std_dev(s.data, s.n);
    double order;
    const bool real = vb::try_real(mom, order);
    // an infinite or NaN order has no moment (the library's loop over its bits never ends)
    if (real && !std::isfinite(order))
        vb::raise(vb::exc_ValueError(), "mom must be a finite order, got " + vb::str_of(mom).cast<std::string>());
    // Whole orders below 1e9 are native. The bound keeps the later cast to long long in range, and
    // a larger whole order goes to the library like a fractional one.
    if (real && order >= 0.0 && order == std::floor(order) && order < 1e9) {
        double mu;
        // Tested before the shortcuts for orders 0 and 1, whose constants 1 and 0 would otherwise
        // hide a NaN left in the series. The first central moment is 0 by definition, so the
        // constant also avoids the rounding residue of summed deviations.
        if (cn::has_nan(s.data, s.n))
            mu = std::nan("");
        else if (order == 0.0)
            mu = 1.0;
        else if (order == 1.0)
            mu = 0.0;
        else
            mu = cf::central_moment(s.data, s.n, static_cast<long long>(order));
        // Divided by sigma once, whatever the order, so the result is not the usual standardised
        // moment. Where sigma is 0 the division does not raise: order 1 gives 0 / 0, a NaN, and
        // order 0 gives 1 / 0, an infinity.
        return vb::np_float(mu / sigma);
    }
    // Negative or fractional orders, sequences: the library's moment decides.
    py::object mu = this_module.get("moment")(s.array, mom);
    // Python division, because a sequence of orders makes mu an array, which is divided element by
    // element.
    return vb::steal_result(PyNumber_TrueDivide(mu.ptr(), vb::np_float(sigma).ptr()));
}

void register_moments(py::module_& m) {
    def_simple(m, "kurtosis",
               "Computes kurtosis of an array.\n\n"
               "Fisher's excess kurtosis with population moments, m4 / m2 ** 2 - 3, without the\n"
               "small-sample correction of pandas' kurt (scipy.stats.kurtosis with its defaults).",
               "float.", [](const Series& s) -> py::object {
        if (s.n < 1) return nan_guard();
        return vb::np_float(cf::kurtosis(s.data, s.n));
    });
    def_simple(m, "skew", "Computes skewness of an array.", "float.", [](const Series& s) -> py::object {
        if (s.n < 1) return nan_guard();
        return vb::np_float(cf::skew(s.data, s.n));
    });
    def_feature(
        m, "moments", {p_x(), vb::arg("mom", py::int_(1)), p_ignore_nan()},
        [](py::handle x, py::handle mom, py::handle ignore_nan) { return moments_impl(x, mom, ignore_nan); },
        doc("Computes central moment of order mom of an array, divided by its standard deviation.",
            {doc_x(), doc_param("mom", "integer", "order of the central moment (default 1)."), doc_ignore_nan()},
            "float."));
    def_simple(m, "pearson_skewness", "Computes Pearson skewness of an array.", "float.",
               [](const Series& s) -> py::object {
                   if (s.n < 1) return nan_guard();
                   return vb::np_float(cf::pearson_skewness(s.data, s.n));
               });
    def_simple(m, "g_skew", "Computes G skewness (from the tails around the 3rd and 97th percentiles) of an array.",
               "float.", [](const Series& s) -> py::object {
                   if (s.n < 1) return nan_guard();
                   return vb::np_float(cf::g_skew(s.data, s.n));
               });
    def_feature(
        m, "symmetry_looking", {p_x(), vb::arg("r", py::float_(0.5)), p_ignore_nan()},
        [](py::handle x, py::handle r, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return zero_guard();
            double mmd, mmx;
            cf::symmetry_terms(s.data, s.n, &mmd, &mmx);
            double rd;
            // The comparison is strict, so the answer is 0 when mmd and mmx are both 0, whatever r
            // is. A NaN r compares false and gives 0 as well.
            if (vb::try_real(r, rd)) return vb::host_int(mmd < rd * mmx ? 1 : 0);
            // An r that is not a plain real is multiplied and compared as a Python object, with
            // the same strict order as above.
            py::object band = vb::steal_result(PyNumber_Multiply(r.ptr(), vb::np_float(mmx).ptr()));
            return vb::host_int(vb::lt(vb::np_float(mmd), band) ? 1 : 0);
        },
        doc("Computes whether the distribution of an array looks symmetric.",
            {doc_x(), doc_param("r", "float", "share of the range to compare with (default 0.5)."), doc_ignore_nan()},
            "integer."));
    def_simple(m, "anderson_darling", "Computes Anderson-Darling normality statistic of an array, mapped to (0, 1).",
               "float.", [](const Series& s) -> py::object {
                   if (s.n < 1) return nan_guard();
                   const double a2 = cf::anderson_darling_statistic(s.data, s.n);
                   // A logistic curve centred at 0.3 with slope factor 10: a statistic of 0.3 maps
                   // to 0.5, 0.5 to about 0.88 and 0.1 to about 0.12. A larger statistic, further
                   // from normal, gives a larger result.
                   return vb::np_float(1.0 / (1.0 + std::exp(-10.0 * (a2 - 0.3))));
               });
}

// ---------------------------------------------------------------- mean-relative counts

void register_mean_counts(py::module_& m) {
    def_mean_relative(m, "count_above_mean", "Computes count of values above mean of an array.", "integer.",
                      [](const Series& s, double mu) -> py::object {
                          return vb::host_int(static_cast<long long>(cf::count_above(s.data, s.n, mu)));
                      });
    def_mean_relative(m, "count_below_mean", "Computes count of values below mean of an array.", "integer.",
                      [](const Series& s, double mu) -> py::object {
                          return vb::host_int(static_cast<long long>(cf::count_below(s.data, s.n, mu)));
                      });
    def_mean_relative(
        m, "normalised_count_above_mean", "Computes share of values above mean of an array.", "float.",
        [](const Series& s, double mu) -> py::object {
            // Needs no check of its own for a zero length: def_mean_relative has answered an empty
            // series before it calls this body.
            return vb::np_float(static_cast<double>(cf::count_above(s.data, s.n, mu)) / static_cast<double>(s.n));
        });
    def_mean_relative(
        m, "normalised_count_below_mean", "Computes share of values below mean of an array.", "float.",
        [](const Series& s, double mu) -> py::object {
            return vb::np_float(static_cast<double>(cf::count_below(s.data, s.n, mu)) / static_cast<double>(s.n));
        });
}

// ---------------------------------------------------------------- proportions, spread, recurrence

void register_spread(py::module_& m) {
    def_simple(m, "proportion_values_zero", "Computes proportion of values equal to zero of an array.", "float.",
               [](const Series& s) -> py::object {
                   if (s.n < 1) return nan_guard();
                   return vb::np_float(cf::proportion_zero(s.data, s.n));
               });
    def_simple(m, "proportion_values_positive", "Computes proportion of positive values of an array.", "float.",
               [](const Series& s) -> py::object {
                   if (s.n < 1) return nan_guard();
                   return vb::np_float(cf::proportion_positive(s.data, s.n));
               });
    def_simple(m, "mean_abs_dev", "Computes mean absolute deviation of an array.", "float.",
               [](const Series& s) -> py::object {
                   if (s.n < 1) return nan_guard();
                   return vb::np_float(cf::mean_abs_dev(s.data, s.n));
               });
    def_simple(m, "median_buffer_range_percentage",
               "Computes share of values within a tenth of the range around the median of an array.", "float.",
               [](const Series& s) -> py::object {
                   if (s.n < 1) return nan_guard();
                   return vb::np_float(cf::median_buffer_range_percentage(s.data, s.n));
               });
    def_simple(m, "percent_amplitude", "Computes largest distance from the median over the median of an array.",
               "float.", [](const Series& s) -> py::object {
                   if (s.n < 1) return nan_guard();
                   return vb::np_float(cf::percent_amplitude(s.data, s.n));
               });
    def_simple(m, "amplitude", "Computes half the difference between the medians of the top and bottom 5% of an array.",
               "float.", [](const Series& s) -> py::object {
                   if (s.n < 1) return nan_guard();
                   vb::DoubleArray sorted;
                   // Sorted whatever the share of distinct values, since only the order matters
                   // here. Short series and those with NaN values return false and go to the
                   // kernel that takes unsorted data.
                   if (sorted_by_numpy(s, sorted, false)) return vb::np_float(cf::amplitude_sorted(sorted.data(), s.n));
                   return vb::np_float(cf::amplitude(s.data, s.n));
               });
    def_simple(m, "sum_of_reoccurring_data_points",
               "Computes sum of all data points whose value occurs more than once in an array.", "float.",
               [](const Series& s) -> py::object {
                   if (s.n < 1) return zero_guard();
                   double total = 0.0;
                   // true adds every occurrence: 2, 2, 5 gives 4, where sum_of_reoccurring_values
                   // gives 2. total is used only if the long-series path settled the sum.
                   if (reoccurring_sum_long(s, true, total)) return vb::np_float(total);
                   return vb::np_float(cf::sum_of_reoccurring_data_points(s.data, s.n));
               });
    def_simple(m, "sum_of_reoccurring_values",
               "Computes sum of the distinct values that occur more than once in an array.", "float.",
               [](const Series& s) -> py::object {
                   if (s.n < 1) return zero_guard();
                   double total = 0.0;
                   // false adds each repeated value once, however often it occurs.
                   if (reoccurring_sum_long(s, false, total)) return vb::np_float(total);
                   return vb::np_float(cf::sum_of_reoccurring_values(s.data, s.n));
               });
}

}  // namespace

// The groups do not depend on one another's registrations, so their order is free. The one order
// that counts is inside register_quantiles, where quantile must exist before its name is taken.
void register_distribution_features(pybind11::module_& m) {
    register_aggregates(m);
    register_quantiles(m);
    register_dispersion(m);
    register_repetition(m);
    register_flux(m);
    register_moments(m);
    register_mean_counts(m);
    register_spread(m);
}

}  // namespace velmora::functions
