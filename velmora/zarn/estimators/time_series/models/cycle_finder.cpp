// velmora.zarn.estimators.time_series.models.cycle_finder: the dominant seasonal period
// of a series (guess_period) from its Welch periodogram and the leave-one-out error of
// seasonal means, and the trend filters it removes first (running median, least-squares
// cubic spline, straight Theil-Sen ends).
//
// The spectrum and the spline are scipy's (welch, LSQUnivariateSpline, read from the
// module's globals on each call); the running median, the Theil-Sen slopes, the period
// table and the cross-validation passes are core kernels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bind/toolkit.hpp"
#include "core/numeric/npexact.hpp"
#include "core/stats/periodicity.hpp"
#include "core/stats/trend_filters.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace cs = velmora::core::stats;
namespace cn = velmora::core::numeric;

namespace velmora::cycle_finder {

// The init function sets this before registering anything; median_filter, spline_filter,
// periodogram_table and guess_period fetch numpy and scipy names through it when called, so
// replacing such a name on the module affects the next call.
vb::ModuleRef this_module;

namespace {

// Python's floor division of integers.
long long floor_div(long long a, long long b) {
    long long q = a / b;
    // C++ division truncates towards zero, so a remainder with differing signs leaves the quotient
    // one too high: -3 / 2 gives -1 here and is lowered to -2.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// A series as float64 values; the filters work on one-dimensional series only.
vb::DoubleArray series_values(py::handle data, const char* name) {
    // The conversion comes first, so the dimension check applies to whatever as_doubles makes of
    // the input; past this point the kernels may treat size() as the series length.
    vb::DoubleArray v = vb::as_doubles(data);
    if (v.ndim() != 1)
        vb::raise(vb::exc_ValueError(),
                  std::string(name) + " must be one-dimensional, got " + std::to_string(v.ndim()) + " dimensions");
    return v;
}

// NaN or an infinity would leave the periodogram without a meaningful strongest entry
// (and the peak search of the spectrum without an end): refused up front.
void require_finite(const double* x, std::size_t n) {
    // This raises a Python exception, so it has to run while the GIL is held, before the kernels
    // are entered.
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i]))
            vb::raise(vb::exc_ValueError(),
                      "the series holds NaN or infinite values; period detection needs finite values");
}

// ---------------------------------------------------------------- trend filters

// window // 2 of a window that must not be negative (a negative window has no centred
// values; the slices it would make reach past the series).
long long half_window(py::handle window) {
    const long long w = vb::to_index(window);
    if (w < 0) vb::raise(vb::exc_ValueError(), "window must not be negative, got " + std::to_string(w));
    // Windows 4 and 5 both give 2; windows 0 and 1 give 0, which median_filter treats as nothing
    // to do.
    return w / 2;
}

// The element kinds whose values a float64 holds exactly enough to take medians of:
// booleans, integers and floats up to 64 bits.
bool real_kind(const py::array& a) {
    const char kind = a.dtype().kind();
    // The size limit sends floats wider than 64 bits to numpy's own median, as happens with
    // complex, object and date types.
    return (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f') && a.dtype().itemsize() <= 8;
}

// Works on a copy and overwrites only the positions that have k neighbours on both sides. Real
// one-dimensional data goes through the native kernel, anything else through numpy.median one
// window at a time.
py::object median_filter(py::object data, py::object window) {
    const long long k = half_window(window);
    py::object np = this_module.get("np");
    py::array filtered = np.attr("copy")(data);
    const Py_ssize_t n = PyObject_Length(filtered.ptr());
    // A negative length means Python has already set an error, for example for a zero-dimensional
    // array, and it is passed on as it stands.
    if (n < 0) throw py::error_already_set();
    // With k = 2 the window holds 5 values: a series of 4 comes back as an unchanged copy, and a
    // series of 5 has just its middle value replaced. Past this test n - 2 * k is at least 1, so
    // the slices below are never empty.
    if (k == 0 || 2 * k + 1 > n) return std::move(filtered);

    if (filtered.ndim() == 1 && real_kind(filtered)) {
        vb::DoubleArray values = vb::as_doubles(filtered);
        const auto len = static_cast<std::size_t>(n);
        std::vector<double> medians(len);
        // The GIL is released here, so the kernel gets plain pointers and lengths and touches no
        // Python object.
        vb::without_gil(vb::work_of(len, 16),
                        [&] { cs::running_median(values.data(), len, static_cast<std::size_t>(k), medians.data()); });
        // Stored through numpy's assignment, so an integer series gets its medians cast
        // as numpy casts them.
        py::slice inner(static_cast<py::ssize_t>(k), static_cast<py::ssize_t>(n - k), 1);
        filtered[inner] = vb::to_array(medians.data() + k, static_cast<std::size_t>(n - 2 * k));
        return std::move(filtered);
    }
    // Other element types and shapes: numpy.median window by window.
    py::object median = np.attr("median");
    // The windows are read from the input and not from the copy being filled, otherwise medians
    // already stored would feed into later windows.
    py::object source = np.attr("asarray")(data);
    for (long long i = k; i < n - k; ++i) {
        py::slice window_slice(static_cast<py::ssize_t>(i - k), static_cast<py::ssize_t>(i + k + 1), 1);
        // No axis is passed, so for data of two or more dimensions the median runs over all values
        // of the 2 * k + 1 rows, and that single number fills the whole of row i.
        filtered[py::int_(i)] = median(source[window_slice]);
    }
    return std::move(filtered);
}

// Fits the spline over the positions 0 to n - 1 and evaluates it at those same positions, so the
// result lines up with data value by value. An empty series fails at index[0] with numpy's
// IndexError.
py::object spline_filter(py::object data, py::object nsegs) {
    py::object np = this_module.get("np");
    const Py_ssize_t n = PyObject_Length(data.ptr());
    if (n < 0) throw py::error_already_set();
    py::object index = np.attr("arange")(n);
    const long long segs = vb::to_index(nsegs);
    // more knots than positions only take memory: refused before the knot grid is made
    if (segs > vb::count_limit(static_cast<std::size_t>(n)))
        vb::raise_too_large("nsegs", nsegs, vb::count_limit(static_cast<std::size_t>(n)));
    // At least 2, so zero or negative nsegs still leaves one knot after the slice below.
    const long long nknots = segs + 1 > 2 ? segs + 1 : 2;
    py::object points = np.attr("linspace")(index[py::int_(0)], index[py::int_(-1)], nknots + 2);
    // Drops the first grid point and the last two. With nsegs 3, nknots is 4 and the grid has 6
    // points, of which points 1 to 3 stay: three knots, all strictly inside the range as the
    // spline class requires.
    py::object knots = points[py::slice(1, -2, 1)];
    // The class fits cubic pieces by default and raises its own error when the knots do not suit
    // the number of positions.
    py::object spline = this_module.get("LSQUnivariateSpline")(index, data, knots);
    return spline(index);
}

// Computes both straight ends from src and writes them into dst. A dst passed by the caller is
// changed in place and is also the return value.
py::object aglet(py::object src, py::object window, py::object dst) {
    const long long w = vb::to_index(window);
    // Below 2 there is no half window to replace and no pair of points to take a slope
    // from.
    if (w < 2) vb::raise(vb::exc_ValueError(), "window must be at least 2, got " + std::to_string(w));
    vb::DoubleArray values = series_values(src, "src");
    const std::size_t n = static_cast<std::size_t>(values.size());
    const std::size_t half = static_cast<std::size_t>(w / 2);
    // The lines are anchored at the half-window positions, so position half must exist: a window
    // of 5 needs at least 3 values. The kernels take raw pointers, which makes this the place
    // where a short series is stopped.
    if (n <= half)
        vb::raise(vb::exc_IndexError(),
                  "index " + std::to_string(half) + " is out of bounds for axis 0 with size " + std::to_string(n));
    // a new array of src's values (never a Series' or frame's own memory): its ends are written
    if (dst.is_none()) dst = vb::owned_array(src);

    // As long as the series because straight_ends addresses it by series position; only the first
    // and last half entries are copied out below.
    std::vector<double> ends(n);
    // A window may be longer than the series. The slopes come from pairs of points, so the work
    // estimate is the square of the values really used.
    const std::size_t used = std::min(static_cast<std::size_t>(w), n);
    vb::without_gil(vb::work_of(used, used), [&] {
        const cs::EndSlopes slopes = cs::end_slopes(values.data(), n, static_cast<std::size_t>(w));
        cs::straight_ends(values.data(), n, static_cast<std::size_t>(w), slopes, ends.data());
    });
    const auto h = static_cast<py::ssize_t>(half);
    dst[py::slice(0, h, 1)] = vb::to_array(ends.data(), half);
    // w is at least 2, so h is at least 1; with h = 0 this slice would start at 0 and cover the
    // whole array. If the two ends overlap in a short series, both assignments copy from the same
    // buffer and agree on the shared positions.
    dst[py::slice(py::int_(-h), py::none(), py::none())] = vb::to_array(ends.data() + (n - half), half);
    return dst;
}

// 2 * (int(2 * period) // 2) - 1: the odd window of a period's median trend.
long long trend_window(py::handle period) {
    // Python arithmetic keeps fractional periods until int() cuts them: 7.5 gives 15, then 7, then
    // a window of 13. A period of 0.5 gives -1, which half_window refuses.
    py::object twice = vb::steal_result(PyNumber_Multiply(py::int_(2).ptr(), period.ptr()));
    const long long whole = vb::to_index(vb::int_of(twice));
    return 2 * floor_div(whole, 2) - 1;
}

py::object fit_median_trend(py::object data, py::object period) {
    py::object window = py::int_(trend_window(period));
    // The filter leaves the first and last window // 2 values as they were, and aglet replaces
    // that same number at each end, so the two must get the same window. A period of 1 gives
    // window 1, which aglet refuses.
    return aglet(median_filter(data, window), window, py::none());
}

// ---------------------------------------------------------------- period detection

cs::PeriodTable periodogram_table(py::object data, py::object min_period, py::object max_period,
                                  py::object max_fft_period, py::object min_fft_cycles) {
    const Py_ssize_t n = PyObject_Length(data.ptr());
    if (n < 0) throw py::error_already_set();
    py::object length = py::int_(n);
    if (max_period.is_none()) {
        py::object cycles = vb::steal_result(PyNumber_TrueDivide(length.ptr(), min_fft_cycles.ptr()));
        // The smaller of the two bounds, cut to an integer: 300 values at 3.0 cycles give 100,
        // while 3000 values would give 1000 and are held to a max_fft_period of 512.
        max_period = vb::int_of(vb::lt(max_fft_period, cycles) ? max_fft_period : cycles);
    }
    py::object twice = vb::steal_result(PyNumber_Multiply(max_period.ptr(), py::int_(2).ptr()));
    py::object half_length = py::int_(n / 2);
    // A segment spans two of the longest periods if half the series allows it. With 300 values and
    // max_period 100, that is the smaller of 200 and 150, so 150.
    py::object nperseg = vb::lt(half_length, twice) ? half_length : twice;

    // A sampling rate of 1.0 gives frequencies in cycles per sample, so their inverses are periods
    // counted in samples.
    py::tuple spectrum = this_module.get("scipy").attr("signal").attr("welch")(
        data, 1.0, py::arg("scaling") = "spectrum", py::arg("nperseg") = nperseg);
    vb::DoubleArray freq = vb::as_doubles(spectrum[0]);
    vb::DoubleArray power = vb::as_doubles(spectrum[1]);
    const double segment = vb::to_real(nperseg);
    const double lo = vb::to_real(min_period);
    const double hi = vb::to_real(max_period);
    return cs::period_table(freq.data(), power.data(), static_cast<std::size_t>(freq.size()), segment, lo, hi);
}

py::object periodogram(py::object data, py::object min_period, py::object max_period, py::object max_fft_period,
                       py::object min_fft_cycles) {
    cs::PeriodTable t = periodogram_table(data, min_period, max_period, max_fft_period, min_fft_cycles);
    // Built from a pointer without an owner, the array copies the values, so it outlives the local
    // table.
    py::array_t<std::int64_t> periods(static_cast<py::ssize_t>(t.periods.size()), t.periods.data());
    return py::make_tuple(periods, vb::to_array(t.power.data(), t.power.size()));
}

// Shared by periodogram_peaks and guess_period. Callers must make sure that the series is finite
// beforehand, since nothing here checks it.
std::vector<cs::Peak> peaks_of(py::object data, py::object min_period, py::object max_period, double thresh) {
    // 512 and 3.0 repeat the defaults that periodogram is registered with; changing one side alone
    // would make the peaks disagree with the table a user sees.
    cs::PeriodTable t = periodogram_table(data, min_period, max_period, py::int_(512), py::float_(3.0));
    return cs::strongest_periods(t, thresh);
}

py::object peak_records(const std::vector<cs::Peak>& peaks) {
    // No peaks is reported as None and not as an empty list, so Python callers must test for it
    // before iterating.
    if (peaks.empty()) return py::none();
    py::list result;
    for (const cs::Peak& p : peaks) {
        py::list record;
        record.append(py::int_(p.period));
        record.append(py::float_(p.power));
        record.append(py::int_(p.min_period));
        record.append(py::int_(p.max_period));
        result.append(record);
    }
    return std::move(result);
}

py::object periodogram_peaks(py::object data, py::object min_period, py::object max_period, py::object thresh) {
    // The float64 values serve the checks only; the spectrum is computed from data as it was
    // passed in.
    vb::DoubleArray values = series_values(data, "data");
    require_finite(values.data(), static_cast<std::size_t>(values.size()));
    return peak_records(peaks_of(data, min_period, max_period, vb::to_real(thresh)));
}

// A phase count must be a whole number of at least 1.
std::size_t phase_count(py::handle period) {
    const long long p = vb::to_index(period);
    if (p < 1) vb::raise(vb::exc_ValueError(), "period must be at least 1, got " + std::to_string(p));
    return static_cast<std::size_t>(p);
}

// Returns the error together with the seasonal means, one per phase, so a period of 12 yields an
// array of 12.
py::object generalized_cross_validation_error(py::object data, py::object period) {
    const std::size_t p = phase_count(period);
    vb::DoubleArray values = series_values(data, "data");
    // phases beyond the values stay empty: a period past the limit would only take memory
    const long long limit = vb::count_limit(static_cast<std::size_t>(values.size()));
    if (p > static_cast<std::size_t>(limit)) vb::raise_too_large("period", period, limit);
    vb::DoubleArray seasons = vb::new_doubles(p);
    const auto n = static_cast<std::size_t>(values.size());
    const double cv_mse =
        vb::without_gil(n, [&] { return cs::gcv_error(values.data(), n, p, seasons.mutable_data()); });
    return py::make_tuple(py::float_(cv_mse), seasons);
}

// Two passes: a median trend is removed to get a rough period, that period sizes a spline trend,
// and the peaks of the series without the spline trend give the candidates scored by
// cross-validation. Each stage that finds nothing usable returns 0 early; input that cannot be
// processed raises instead.
py::object guess_period(py::object data, py::object periodogram_thresh, py::object max_period) {
    py::object np = this_module.get("np");
    py::array given = np.attr("asarray")(data);
    const char kind = given.dtype().kind();
    // Read from the original array, because series_values turns everything into float64 and
    // median_trend is told whether the series was integral.
    const bool integral = kind == 'b' || kind == 'i' || kind == 'u';
    vb::DoubleArray values = series_values(given, "data");
    const std::size_t n = static_cast<std::size_t>(values.size());
    require_finite(values.data(), n);

    // The median trend spans 2 * min(n // 3, max_period) - 1 values; its straight ends
    // need at least three of them.
    const double third = static_cast<double>(n / 3);
    const double cap = vb::to_real(max_period);
    // The comparison is false for a NaN cap, so NaN falls back to a third of the length, as does
    // positive infinity.
    const double adj_max_period = cap < third ? cap : third;
    // A cap below 1.5 (down to minus infinity) leaves no window; int() refuses infinity.
    const double twice = 2.0 * adj_max_period;
    if (std::isinf(twice)) vb::raise(py::handle(PyExc_OverflowError), "cannot convert float infinity to integer");
    // 20 values give third 6, twice 12 and a window of 11; 6 values give the smallest accepted
    // window, 3. The test against 3.0 also keeps hugely negative values away from the integer
    // cast, which could not represent them.
    const long long window_s = twice < 3.0 ? -1 : 2 * floor_div(static_cast<long long>(twice), 2) - 1;
    if (window_s < 3)
        vb::raise(vb::exc_ValueError(), "guess_period needs at least 6 values and a max_period of at least 2, got " +
                                            std::to_string(n) + " values");
    const double thresh = vb::to_real(periodogram_thresh);

    // First estimate: the power-weighted period of the strongest peaks once the median
    // trend is gone.
    vb::DoubleArray residual = vb::new_doubles(n);
    double* r = residual.mutable_data();
    vb::without_gil(vb::work_of(n, 16), [&] {
        cs::median_trend(values.data(), n, static_cast<std::size_t>(window_s), integral, r);
        // The buffer first receives the trend and is then turned into the residual in place, so
        // the trend itself is gone after this loop.
        for (std::size_t i = 0; i < n; ++i) r[i] = values.data()[i] - r[i];
    });
    // A strict share of 0.90, independent of periodogram_thresh, keeps weaker peaks from pulling
    // the average. max_period is not passed on, so the search uses its default bound.
    const std::vector<cs::Peak> first = peaks_of(residual, py::int_(4), py::none(), 0.90);
    if (first.empty()) return py::int_(0);
    std::vector<double> weighted, weights;
    for (const cs::Peak& p : first) {
        weighted.push_back(static_cast<double>(p.period) * p.power);
        weights.push_back(p.power);
    }
    const double mean_period = cn::sum(weighted.data(), weighted.size()) / cn::sum(weights.data(), weights.size());
    // Power beyond the float range (values near its limits squared) leaves no weighted
    // period to round.
    if (!std::isfinite(mean_period))
        vb::raise(vb::exc_ValueError(), "the power spectrum of the series is not finite (its values are too large)");
    // In the default rounding mode ties go to the even number: equal peaks at 10 and 11 average
    // 10.5 and give 10, those at 11 and 12 give 12.
    const auto period = static_cast<long long>(std::nearbyint(mean_period));
    const long long window = 2 * period - 1;
    // A longer first guess means fewer knots and a stiffer spline, which is less able to absorb
    // the cycle being looked for. With 200 values and period 12, the window is 23 and nsegs is 200
    // / 46 + 1 = 5.
    const long long nsegs = static_cast<long long>(n) / (2 * window) + 1;

    // Detrend by the spline with straight ends, then score every period around the
    // peaks of what is left.
    vb::DoubleArray spline = vb::as_doubles(spline_filter(values, py::int_(nsegs)));
    const std::size_t half = static_cast<std::size_t>(window / 2);
    // end_slopes and straight_ends get bare pointers and check nothing on the Python side, so the
    // anchor position is verified before the GIL is released.
    if (n <= half)
        vb::raise(vb::exc_IndexError(),
                  "index " + std::to_string(half) + " is out of bounds for axis 0 with size " + std::to_string(n));
    vb::DoubleArray detrended = vb::new_doubles(n);
    double* d = detrended.mutable_data();
    const double var = vb::without_gil(n, [&] {
        // A copy, since the slopes and anchor values are read from the untouched spline while the
        // ends of the trend are rewritten.
        std::vector<double> trend(spline.data(), spline.data() + n);
        const cs::EndSlopes slopes = cs::end_slopes(spline.data(), n, static_cast<std::size_t>(window));
        cs::straight_ends(spline.data(), n, static_cast<std::size_t>(window), slopes, trend.data());
        for (std::size_t i = 0; i < n; ++i) d[i] = values.data()[i] - trend[i];
        return cn::var(d, n);
    });
    // Besides catching a series that the trend explains fully, this keeps the division by var
    // below meaningful.
    if (cs::close_to_zero(var)) return py::int_(0);
    // Here the caller's threshold applies. It can be looser than in the first pass, because each
    // candidate still has to prove itself in the cross-validation.
    const std::vector<cs::Peak> second = peaks_of(detrended, py::int_(4), py::none(), thresh);
    if (second.empty()) return py::int_(0);
    const cs::GcvChoice best =
        vb::without_gil(vb::work_of(n, 8), [&] { return cs::best_gcv_period(detrended.data(), n, second); });
    // The share of variance explained must reach 5%: with var 4.0, an error of 3.0 gives 0.25 and
    // is accepted, while 3.9 gives 0.025 and returns 0. An error above var makes the share
    // negative. A practically zero error is accepted whatever the ratio.
    if (0.05 <= 1.0 - best.cv_mse / var || cs::close_to_zero(best.cv_mse)) return py::int_(best.period);
    return py::int_(0);
}

}  // namespace

}  // namespace velmora::cycle_finder

PYBIND11_MODULE(cycle_finder, m) {
    using namespace velmora::cycle_finder;
    // Comes before the attributes and functions below, which would otherwise be callable without a
    // module to look names up in.
    this_module.set(m);
    m.attr("np") = vb::import("numpy");
    m.attr("stats") = vb::import("scipy.stats");
    // Loads the submodule explicitly, so that scipy.signal can be reached as an attribute of the
    // scipy package when periodogram_table asks for welch.
    py::module_::import("scipy.signal");
    m.attr("scipy") = vb::import("scipy");
    m.attr("LSQUnivariateSpline") = vb::import_attr("scipy.interpolate", "LSQUnivariateSpline");

    vb::def(m, "median_filter", {vb::arg("data"), vb::arg("window")}, &median_filter,
            "Running median of data over a centred window of window // 2 values on each side; the first and "
            "last window // 2 values are kept.  Returns a new array of the input's element type.");
    vb::def(m, "spline_filter", {vb::arg("data"), vb::arg("nsegs")}, &spline_filter,
            "Least-squares cubic spline of data against the positions 0 .. n-1 with nsegs evenly spaced interior "
            "knots (one when nsegs is below 1), evaluated at every position.");
    vb::def(m, "aglet", {vb::arg("src"), vb::arg("window"), vb::arg("dst", py::none())}, &aglet,
            "Replaces the first and last window // 2 values of dst (a copy of src when None) by straight lines "
            "through src's values at the half-window positions, with the Theil-Sen slopes of the first and last "
            "window values of src.  Returns dst.");
    vb::def(m, "fit_median_trend", {vb::arg("data"), vb::arg("period")}, &fit_median_trend,
            "Median trend of data for a period: the running median over 2 * floor(period) - 1 values with "
            "straight Theil-Sen ends.");
    // The defaults 512 and 3.0 are also written out in peaks_of and have to be changed together
    // with it.
    vb::def(
        m, "periodogram",
        {vb::arg("data"), vb::arg("min_period", 4), vb::arg("max_period", py::none()), vb::arg("max_fft_period", 512),
         vb::arg("min_fft_cycles", 3.0)},
        &periodogram,
        "Welch power spectrum of a series as a table of whole-number periods and their power.\n"
        "\n"
        "Periods are the rounded inverses of the frequencies, strictly decreasing; equal neighbours are merged "
        "(keeping the power of larger magnitude), the one-segment period gets power 0, periods below min_period are "
        "cut and of those at or above max_period only the shortest stays.\n"
        "\n"
        "Parameters:\n"
        "    data (numpy array, required): array of numbers.\n"
        "    min_period (integer, optional): shortest period kept (default 4).\n"
        "    max_period (integer, optional): longest period searched (default None: a third of the length, at most "
        "max_fft_period).\n"
        "    max_fft_period (integer, optional): upper bound of the default max_period (default 512).\n"
        "    min_fft_cycles (float, optional): cycles the default max_period must fit in the series (default 3.0).\n"
        "\n"
        "Return:\n"
        "    tuple: the periods (integer array) and their power (float array).");
    vb::def(
        m, "periodogram_peaks",
        {vb::arg("data"), vb::arg("min_period", 4), vb::arg("max_period", py::none()), vb::arg("thresh", 0.90)},
        &periodogram_peaks,
        "The strongest periods of a series' periodogram, each with the range of periods around it worth searching.\n"
        "\n"
        "Parameters:\n"
        "    data (numpy array, required): array of finite numbers.\n"
        "    min_period (integer, optional): shortest period kept (default 4).\n"
        "    max_period (integer, optional): longest period searched (default None: a third of the length, at most "
        "512).\n"
        "    thresh (float, optional): share of the strongest power a period needs to be a peak (default 0.90).\n"
        "\n"
        "Return:\n"
        "    list or None: [period, power, shorter neighbouring period, longer neighbouring period] per peak, "
        "strongest first; None when there is none.\n"
        "\n"
        "Raises:\n"
        "    ValueError: when the series holds NaN or infinite values.");
    // The result is a tuple of the error and the seasonal means. The error is in squared units of
    // the data, which is why guess_period can compare it with a variance.
    vb::def(m, "generalized_cross_validation_error", {vb::arg("data"), vb::arg("period")},
            &generalized_cross_validation_error, "Given a candidate period, we evaluate the fitness of it");
    vb::def(m, "guess_period", {vb::arg("data"), vb::arg("periodogram_thresh", 0.5), vb::arg("max_period", 512)},
            &guess_period,
            "A utility function to get the period using value axis based check\n\n"
            "The dominant seasonal period of one series, in samples: the series is detrended (a\n"
            "running median, then a spline sized by a first guess), its periodogram's strongest\n"
            "peaks give ranges of periods, and every whole period in them is scored by the\n"
            "cross-validated error of its seasonal means.\n\n"
            "Parameters:\n"
            "    data (1-D array, required): at least 6 finite numbers, in time order.\n"
            "    periodogram_thresh (float, optional): share of the strongest power a peak must reach\n"
            "        to be searched (default 0.5).\n"
            "    max_period (integer, optional): bounds the median trend's window (default 512); the\n"
            "        periods searched are at most a third of the series, and at most 512.\n\n"
            "Return:\n"
            "    integer: the period in samples, or 0 for \"no period\" (no spectral peak, a constant\n"
            "    series after detrending, or seasonal means that explain under 5% of the variance).");
}
