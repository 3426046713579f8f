// Runs and crossings, trend, and tiled-window and chunk features of the feature module.
#include "change_common.hpp"

#include "core/features/chunks.hpp"
#include "core/features/runs.hpp"
#include "core/features/trend.hpp"
#include "core/numeric/npexact.hpp"

#include <cmath>

namespace velmora::functions::change {

namespace cf = velmora::core::features;

namespace {

// ---------------------------------------------------------------- runs and crossings

template <class K>
void def_count(py::module_& m, const char* name, K kernel, const char* summary) {
    // This is the integer counterpart of def_scalar: the kernel's count goes through host_int, and
    // an empty series yields the zero guard, since a count has no NaN.
    def_feature(
        m, name, {p_x(), p_ignore_nan()},
        [kernel](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return zero_guard();
            return vb::host_int(vb::without_gil(s.n, [&] { return kernel(s.data, s.n); }));
        },
        doc(summary, {doc_x(), doc_ignore_nan()}, "integer."));
}

// A count against the mean: a NaN value makes the mean NaN, so the NaN scan waits for that
// (prepare_checked).
void def_mean_count(py::module_& m, const char* name, int which, const char* summary) {
    // which selects the count inside mean_relative_count, so one lambda serves three features. The
    // numbers passed by register_runs must stay in step with that kernel.
    def_feature(
        m, name, {p_x(), p_ignore_nan()},
        [which](py::handle x, py::handle ignore_nan) -> py::object {
            return prepare_checked(x, ignore_nan, [which](const Series& s, bool unchecked) -> py::object {
                if (s.n < 1) return zero_guard();
                // The mean is computed once here and passed on, because it serves both as the NaN
                // test and as the level the kernel compares against.
                const double mu = velmora::core::numeric::mean(s.data, s.n);
                // A null object asks prepare_checked to deal with the NaN. The unchecked condition
                // matters: infinities of both signs also make the mean NaN, and on the checked
                // pass such a series must go on to a count instead of signalling again.
                if (unchecked && std::isnan(mu)) return py::object();
                return vb::host_int(
                    vb::without_gil(s.n, [&] { return cf::mean_relative_count(s.data, s.n, mu, which); }));
            });
        },
        doc(summary, {doc_x(), doc_ignore_nan()}, "integer."));
}

void register_runs(py::module_& m) {
    def_mean_count(m, "longest_strike_above_mean", 0,
                   "Computes the length of the longest run of consecutive values at or above the mean; 0 when no value "
                   "qualifies.\n\n"
                   "A value equal to the mean counts, so it belongs to both strikes: a constant series\n"
                   "whose mean is its value gives its length here and in longest_strike_below_mean,\n"
                   "where count_above_mean gives 0.");
    def_mean_count(m, "longest_strike_below_mean", 1,
                   "Computes the length of the longest run of consecutive values at or below the mean; 0 when no value "
                   "qualifies.\n\n"
                   "A value equal to the mean counts, so it belongs to both strikes: a constant series\n"
                   "whose mean is its value gives its length here and in longest_strike_above_mean,\n"
                   "where count_below_mean gives 0.");
    def_mean_count(m, "mean_crossing_points", 2,
                   "Counts the neighbouring pairs of values that lie on different sides of the mean.\n\n"
                   "A value equal to the mean counts as below it.");
    // This one uses def_count and so prepare, not prepare_checked: there is no mean at hand here
    // whose NaN would reveal a NaN in the series.
    def_count(m, "median_crossing_points", cf::median_crossing_points,
              "Counts the neighbouring pairs of values that lie on different sides of the median.\n\n"
              "A value equal to the median counts as below it.");

    def_feature(
        m, "flat_spots", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            // The kernel has two results: its return value says whether the bins could be laid
            // out, and the run length comes back through this variable, which is read only on
            // success.
            long long longest = 0;
            if (!vb::without_gil(s.n, [&] { return cf::flat_spots(s.data, s.n, longest); })) return nan_guard();
            return vb::host_int(longest);
        },
        doc("Computes the length of the longest run of consecutive values in the same one of ten equal-width bins; "
            "NaN when the bins cannot be laid out.",
            {doc_x(), doc_ignore_nan()}, "integer."));

    def_feature(
        m, "outlier_segment_count", {p_x(), vb::arg("consecutive", 3), p_ignore_nan()},
        [](py::handle x, py::handle consecutive, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            // Unlike most features here, the parameter is read before the length test, because
            // that test needs it. An unusable value is therefore met even when the series is
            // empty.
            const vb::Number c = vb::number_arg(consecutive, "consecutive");
            // The comparison is made on doubles, before consecutive is turned into an integer. Two
            // values with a window of 3 hold no whole window and give the zero guard; the second
            // condition catches an empty series when consecutive is 0 or negative.
            if (static_cast<double>(s.n) < c.value || s.n < 1) return zero_guard();
            const long long width = vb::integer_of(c, consecutive);
            // The share is returned through host_float, whereas the trend features below use
            // np_float, so the result type differs.
            return vb::host_float(vb::without_gil(s.n, [&] { return cf::outlier_segment_count(s.data, s.n, width); }));
        },
        doc("Computes the share of the windows of `consecutive` neighbouring values that lie wholly outside the mean "
            "plus or minus two standard deviations.",
            {doc_x(), doc_param("consecutive", "integer", "number of neighbouring values in a window (default 3)."),
             doc_ignore_nan()},
            "float."));
}

// ---------------------------------------------------------------- trend

void register_trend(py::module_& m) {
    def_feature(
        m, "trend_slop", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            // A line needs two positions, so a single value gives NaN.
            if (s.n < 2) return nan_guard();
            // position_regression yields slope and correlation together, and this feature keeps
            // only the slope. Asking for corr_coefficient as well runs the same fit a second time.
            return vb::np_float(vb::without_gil(s.n, [&] { return cf::position_regression(s.data, s.n).slope; }));
        },
        doc("Computes the slope of the least-squares line of the values against their positions.",
            {doc_x(), doc_ignore_nan()}, "float."));

    def_feature(
        m, "corr_coefficient", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 2) return nan_guard();
            // This is the same fit as in trend_slop, with the same minimum of two values, so the
            // two features describe one line.
            return vb::np_float(vb::without_gil(s.n, [&] { return cf::position_regression(s.data, s.n).r; }));
        },
        doc("Computes the correlation coefficient of the values with their positions.", {doc_x(), doc_ignore_nan()},
            "float."));

    def_feature(
        m, "pair_slope_trend", {p_x(), vb::arg("n", py::none()), p_ignore_nan()},
        [](py::handle x, py::handle n, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            // window picks the values and divisor scales the result; they are kept apart because
            // one is needed as an integer and the other as a double.
            long long window;
            double divisor;
            if (n.is_none()) {
                // The cast drops the fraction: 10 values give 2.5 and so a window of 2, and 3
                // values give 0.75 and so a window of 0, which ends in NaN below.
                window = static_cast<long long>(static_cast<double>(s.n) * 0.25);
                // The divisor is the truncated window, not the exact quarter, so 10 values divide
                // by 2 and not by 2.5.
                divisor = static_cast<double>(window);
            } else {
                // n acts as a slice bound, so it must support Python's index protocol. A float
                // such as 3.0 does not and is refused here, before number_arg could read it as a
                // number.
                if (!PyIndex_Check(n.ptr())) vb::raise_slice_index();
                const vb::Number v = vb::number_arg(n, "n");
                window = v.integer;
                // The sign of n is kept, so a negative n also flips the sign of the result: a
                // balance of 3 with n = -2 gives -1.5.
                divisor = v.value;
            }
            // A window of no values (n = 0, or a series of one to three values with n None)
            // has no trend.
            if (window == 0) return nan_guard();
            // A signed length keeps the comparisons below in signed arithmetic, as window may be
            // negative. With 10 values, n = 3 starts at 7, n = 20 at 0, n = -4 at 4, and n = -12
            // at 10, which leaves no values.
            const long long len = static_cast<long long>(s.n);
            // x[-n:]: the last n values for n > 0, all values after the first |n| for n < 0.
            const long long start = window > 0 ? (window >= len ? 0 : len - window) : (-window >= len ? len : -window);
            // start has been clamped to 0 through len, so the cast to an unsigned type cannot
            // wrap.
            const long long balance = cf::step_balance(s.data, s.n, static_cast<std::size_t>(start));
            // The division is by n as given, not by the number of values read: 4 values with n =
            // 10 are all used, yet the balance is divided by 10.
            return vb::host_float(static_cast<double>(balance) / divisor);
        },
        doc("Computes, over the last n values, the number of rising steps minus the number of non-rising steps, "
            "divided by n.",
            {doc_x(), doc_param("n", "integer", "number of trailing values (default None: a quarter of the values)."),
             doc_ignore_nan()},
            "float."));
}

// ---------------------------------------------------------------- tiles and chunks

template <class K>
void def_tiled(py::module_& m, const char* name, long long default_width, K kernel, const char* summary) {
    // The default width is a parameter because the two features differ in it, and it also sets how
    // short a series may be before the zero guard applies.
    def_feature(
        m, name, {p_x(), vb::arg("width", default_width), p_ignore_nan()},
        [kernel](py::handle x, py::handle width, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            const vb::Number w = vb::number_arg(width, "width");
            // At least two full tiles are required, since a variance across tiles needs two of
            // them: 3 values with a width of 2 fail because 3 < 4. The second condition is needed
            // because a zero or negative width would pass the first.
            if (static_cast<double>(s.n) < 2.0 * w.value || w.value <= 0.0) return zero_guard();
            // The conversion waits until the width is known to be positive and no more than half
            // the length, so the cast to std::size_t below starts from a value in that range.
            const long long tile = vb::integer_of(w, width);
            return vb::np_float(
                vb::without_gil(s.n, [&] { return kernel(s.data, s.n, static_cast<std::size_t>(tile)); }));
        },
        doc(summary, {doc_x(), doc_param("width", "integer", "number of values in a tile."), doc_ignore_nan()},
            "float."));
}

// The kernel takes the data, the length, the number of segments and an output pointer to which it
// writes one value per segment.
template <class K>
void def_piecewise(py::module_& m, const char* name, K kernel, const char* summary) {
    def_feature(
        m, name, {p_x(), vb::arg("n_segments", 3), p_ignore_nan()},
        [kernel](py::handle x, py::handle n_segments, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            const vb::Number k = vb::number_arg(n_segments, "n_segments");
            // Here the result is a single float and not an array: 2 values with the default 3
            // segments give one aggregate, so callers cannot rely on the array shape.
            if (static_cast<double>(s.n) < k.value) {
                // Fewer values than segments: the aggregate of the whole series.
                double v = 0.0;
                // Asking for one segment makes the kernel write exactly one value, so a plain
                // double serves as the output buffer.
                kernel(s.data, s.n, 1, &v);
                return vb::np_float(v);
            }
            const long long parts = vb::integer_of(k, n_segments);
            // Zero or a negative count gets past the length comparison, since 5 < -1 is false. It
            // has to stop here, because a negative number cast to std::size_t would become a huge
            // array size.
            if (parts <= 0) return vb::new_doubles(0);
            vb::DoubleArray out = vb::new_doubles(static_cast<std::size_t>(parts));
            // The pointer is taken before without_gil so that the lambda handles only raw memory
            // and leaves the array object alone.
            double* o = out.mutable_data();
            vb::without_gil(s.n, [&] { kernel(s.data, s.n, static_cast<std::size_t>(parts), o); });
            return std::move(out);
        },
        doc(summary, {doc_x(), doc_param("n_segments", "integer", "number of segments (default 3)."), doc_ignore_nan()},
            "numpy array."));
}

void register_tiles_and_chunks(py::module_& m) {
    // With the default width of 2 a series needs 4 values to get past the zero guard. A width of 2
    // is also the smallest that gives a tile a sample variance.
    def_tiled(m, "lumpiness", 2, cf::lumpiness,
              "Computes the variance of the variances of consecutive tiles of `width` values.\n\n"
              "Both variances are sample variances (ddof 1), where the variance feature uses ddof 0;\n"
              "a width of 1 gives NaN.");
    // With the default width of 1 two values are enough, as each tile is then a single value and
    // its own mean.
    def_tiled(m, "stability", 1, cf::stability,
              "Computes the variance of the means of consecutive tiles of `width` values.\n\n"
              "The variance is the sample variance (ddof 1), where the variance feature uses ddof 0:\n"
              "with the default width of 1 the result is the sample variance of the array.");

    def_feature(
        m, "energy_ratio_by_chunks", {p_x(), vb::arg("num_segments", 10), vb::arg("segment_focus", 1), p_ignore_nan()},
        [](py::handle x, py::handle num_segments, py::handle segment_focus, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            // Both parameters are read as numbers before either is judged, because the test below
            // compares them with each other.
            const vb::Number k = vb::number_arg(num_segments, "num_segments");
            const vb::Number f = vb::number_arg(segment_focus, "segment_focus");
            // segment_focus == num_segments names no chunk either: NaN like the larger ones.
            if (f.value >= k.value || k.value <= 0.0) return nan_guard();
            const long long parts = vb::integer_of(k, num_segments);
            long long focus = vb::integer_of(f, segment_focus);
            // Negative indices count from the end, as in Python: with 10 segments -1 becomes 9 and
            // -10 becomes 0, while -11 raises IndexError. An index too large on the positive side
            // gives NaN instead, through the test above.
            if (focus < 0) {
                if (focus < -parts)
                    vb::raise(vb::exc_IndexError(), "segment_focus " + std::to_string(focus) + " is out of range for " +
                                                        std::to_string(parts) + " segments");
                // The shift must follow the range check, which makes sure the sum is not negative;
                // otherwise the cast below would wrap.
                focus += parts;
            }
            // parts and focus are captured by reference as plain integers, so the kernel call
            // needs nothing from Python.
            return vb::np_float(vb::without_gil(s.n, [&] {
                return cf::energy_ratio_by_chunks(s.data, s.n, static_cast<std::size_t>(parts),
                                                  static_cast<std::size_t>(focus));
            }));
        },
        doc("Computes the sum of squares of one chunk divided by the sum of squares of the whole array.",
            {doc_x(), doc_param("num_segments", "integer", "number of chunks (default 10)."),
             doc_param("segment_focus", "integer", "index of the chunk (default 1); negative counts from the end."),
             doc_ignore_nan()},
            "float."));

    // Both aggregates share def_piecewise, so they agree on the fallback to a single value and on
    // the empty array for a count of zero or less.
    def_piecewise(m, "piecewise_aggregate_mean", cf::piecewise_aggregate_mean,
                  "Computes the mean of each of n_segments consecutive segments of nearly equal length covering "
                  "the array; the mean of the whole array when it holds fewer values than segments.");
    def_piecewise(m, "piecewise_aggregate_median", cf::piecewise_aggregate_median,
                  "Computes the median of each of n_segments consecutive segments of nearly equal length covering "
                  "the array; the median of the whole array when it holds fewer values than segments.");
}

}  // namespace

// This function stands outside the unnamed namespace because register_change_features calls it
// from another source file; the three helpers it runs are visible only here.
void register_runs_and_trend(py::module_& m) {
    register_runs(m);
    register_trend(m);
    register_tiles_and_chunks(m);
}

}  // namespace velmora::functions::change
