// Autocorrelation features: auto_correlation, auto_covariance, partial_auto_correlation,
// autocor_length and the four aggregated autocorrelations.
#include "dependence_common.hpp"

#include "core/features/autocorrelation.hpp"
#include "core/numeric/npexact.hpp"

#include <cmath>
#include <vector>

namespace velmora::functions::dependence {

namespace cf = velmora::core::features;
namespace cn = velmora::core::numeric;

namespace {

// Filled by register_autocorrelation and read by the features at each call. They sit at namespace
// scope so that the feature lambdas can reach them without capturing anything.
vb::NativeName g_stattools, g_acf, g_pacf;
// A raw pointer whose reference is deliberately kept for the life of the process. While it is
// held, the address cannot be reused by another object, so the pointer comparison in
// auto_covariance stays reliable. No destructor touches Python after the interpreter has shut down
// either.
PyObject* g_acovf = nullptr;  // statsmodels' own acovf, as stattools held it at load

// Lengths above which the whole autocovariance sequence goes through the FFT.
constexpr std::size_t kAutocovarianceFftFrom = 1251;

DocParam doc_lag() { return doc_param("lag", "integer", "lag of the autocorrelation; None for half the length."); }

// A lag that must be a non-negative integer; None gives `dflt`.  A non-integer raises the
// TypeError of numpy's slicing.
long long lag_or_default(py::handle lag, long long dflt) {
    if (lag.is_none()) return dflt;
    long long v = 0;
    if (!vb::try_index(lag, v)) vb::raise_slice_index();
    if (v < 0) raise_negative("lag", lag);
    return v;
}

// Copies the values into a vector, so the result stays usable once the local Series is gone.
std::vector<double> doubles_of(py::handle array_like) {
    Series s = series_of(array_like);
    return std::vector<double>(s.data, s.data + s.n);
}

// r_1 .. r_min(lag, n-1) as statsmodels' acf gives them (or the module's replacement of it).
std::vector<double> autocorrelations(const Series& s, long long lag, bool use_fft) {
    // Lags past n - 1 have no pair of values, so the native path stops there: n = 10 with lag = 50
    // computes r_0 to r_9 and returns nine values. The caller must pass a non-empty series, or n -
    // 1 would turn into a huge unsigned number.
    const std::size_t maxlag = static_cast<std::size_t>(std::min<long long>(lag, static_cast<long long>(s.n) - 1));
    std::vector<double> r;
    if (g_acf.is_native()) {
        r.resize(maxlag + 1);
        cf::autocorrelation(s.data, s.n, maxlag, use_fft, r.data());
    } else {
        py::dict kw;
        kw["fft"] = py::bool_(use_fft);
        // A replacement gets the lag as the caller gave it, not cut to n - 1, so the length of its
        // answer is up to it.
        kw["nlags"] = py::int_(lag);
        r = doubles_of(g_acf.get()(s.array, **kw));
    }
    // The sequence starts with r_0, the series against itself, which the aggregates must not
    // count.
    if (!r.empty()) r.erase(r.begin());
    // Matters only for a replaced acf that returns more lags than asked; the native result already
    // fits. With lag 0 nothing is left, and the aggregate receives an empty vector.
    if (r.size() > static_cast<std::size_t>(lag)) r.resize(static_cast<std::size_t>(lag));
    return r;
}

enum class Aggregate { Mean, Median, Std, Var };

// Var is handled by default so that every path returns a value. A new Aggregate member needs a
// case of its own, or it would silently give the variance.
double aggregate(const std::vector<double>& a, Aggregate how) {
    switch (how) {
        case Aggregate::Mean: return cn::mean(a.data(), a.size());
        case Aggregate::Median: return cn::median(a.data(), a.size());
        case Aggregate::Std: return cn::std_dev(a.data(), a.size());
        default: return cn::var(a.data(), a.size());
    }
}

// The aggregate is captured by value because the feature outlives this call. One body thus serves
// the four agg_auto_correlation_* features.
void def_aggregated(py::module_& m, const char* name, Aggregate how, const char* summary) {
    def_feature(
        m, name, {p_x(), vb::arg("lag", py::none()), p_ignore_nan()},
        [how](py::handle x, py::handle lag, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            const long long l = lag_or_default(lag, static_cast<long long>(s.n / 2));
            std::vector<double> a;
            // acf is not called for a single value. With lag None, l is 1 / 2 = 0 and the vector
            // stays empty; with lag 1 or more it holds one 0.0.
            if (s.n == 1) {
                // a single value has the one autocorrelation 0, of which the first `lag` count
                if (l >= 1) a.push_back(0.0);
            } else {
                // Looked up on every call, so a new value set in the module applies from the next
                // call on. The comparison is made on Python objects and is strict: a series
                // exactly as long as the threshold does not ask for the FFT.
                py::object threshold = this_module.get("THRESHOLD_TO_USE_FFT");
                py::object count = py::int_(s.n);
                a = autocorrelations(s, l, vb::gt(count, threshold));
            }
            return vb::np_float(aggregate(a, how));
        },
        doc(std::string(summary) +
                "\n\nEach autocorrelation divides the sum of the lag products by n times the variance,\n"
                "as statsmodels' acf does, where auto_correlation divides it by n - lag.",
            {doc_x(), doc_lag(), doc_ignore_nan()}, "float."));
}

}  // namespace

// Binds the library names first, since the features registered below consult them to choose
// between the native kernel and a replacement.
void register_autocorrelation(py::module_& m) {
    g_stattools = vb::NativeName(m, "stattools");
    g_acf = vb::NativeName(m, "acf");
    g_pacf = vb::NativeName(m, "pacf");
    g_acovf = py::object(vb::import_attr("statsmodels.tsa.stattools", "acovf")).release().ptr();

    def_feature(
        m, "auto_correlation", {p_x(), vb::arg("lag", py::none()), p_ignore_nan()},
        [](py::handle x, py::handle lag, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            const long long n = static_cast<long long>(s.n);
            long long l = n / 2;
            if (!lag.is_none()) {
                if (!vb::try_index(lag, l)) {
                    // A lag that is not an integer is still compared with the length before it is
                    // refused: for ten values, 50.5 gives NaN while 2.5 raises the slicing error.
                    if (vb::gt(lag, n)) return nan_guard();  // n < lag
                    vb::raise_slice_index();
                }
                if (l < 0) raise_negative("lag", lag);
            }
            if (n < l) return nan_guard();
            return vb::np_float(cf::lag_autocorrelation(s.data, s.n, static_cast<std::size_t>(l)));
        },
        doc("Computes the autocorrelation of an array at the given lag.\n\n"
            "The sum of the lag products is divided by (n - lag) times the variance, where the\n"
            "agg_auto_correlation_* features divide it by n: on 1, 2, ..., 8 at lag 1 this gives\n"
            "5/7 where they use 5/8.",
            {doc_x(), doc_lag(), doc_ignore_nan()}, "float."));

    def_feature(
        m, "auto_covariance", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            // statsmodels' acovf(x), unless the module's stattools (or its acovf) was replaced
            if (!g_stattools.is_native()) return g_stattools.get().attr("acovf")(s.array);
            // The module may still hold the same stattools while the acovf inside it has been
            // swapped. Checking the name alone would miss that, so the attribute is compared with
            // the object kept at load.
            py::object acovf = g_stattools.get().attr("acovf");
            if (acovf.ptr() != g_acovf) return acovf(s.array);
            vb::DoubleArray out = vb::new_doubles(s.n);
            // All lags from 0 to n - 1 are filled, matching the n slots of out. The FFT limit is
            // inclusive: 1250 values are computed directly, 1251 by FFT.
            cf::autocovariance(s.data, s.n, s.n - 1, s.n >= kAutocovarianceFftFrom, out.mutable_data());
            return std::move(out);
        },
        doc("Computes the autocovariance sequence of an array.", {doc_x(), doc_ignore_nan()}, "numpy array."));

    def_feature(
        m, "partial_auto_correlation", {p_x(), vb::arg("lag", py::none()), p_ignore_nan()},
        [](py::handle x, py::handle lag, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            const long long n = static_cast<long long>(s.n);
            // For one value this default is -1, which the n <= 1 guard below catches before it can
            // be used as an index. The flag given keeps the negative-lag error for lags the caller
            // passed.
            long long l = n / 2 - 1;
            const bool given = !lag.is_none();
            // Tested before the length, so a lag of the wrong type raises even for a single value,
            // whereas a negative integer lag on a single value gives NaN.
            if (given && !vb::try_index(lag, l)) {
                vb::raise(vb::exc_TypeError(),
                          std::string("list indices must be integers or slices, not ") + Py_TYPE(lag.ptr())->tp_name);
            }
            if (n <= 1) return nan_guard();
            if (given && l < 0) raise_negative("lag", lag);
            // For n = 100 this is min(20, 49) = 20, so lag 20 is computed and the default lag 49
            // gives NaN. For n = 20 it is min(13, 9) = 9, which the default lag 9 just meets.
            long long max_lag = std::min(static_cast<long long>(10.0 * std::log10(static_cast<double>(n))), n / 2 - 1);
            max_lag = std::min(max_lag, l);
            if (l > max_lag) return nan_guard();
            if (!g_pacf.is_native()) {
                py::dict kw;
                kw["method"] = py::str("ld");
                kw["nlags"] = py::int_(max_lag);
                std::vector<double> coeffs = doubles_of(g_pacf.get()(s.array, **kw));
                // Past the checks above max_lag equals l, so a replacement is asked for exactly
                // the lags up to l. If it returns fewer, the answer is NaN instead of a read past
                // the end.
                if (static_cast<std::size_t>(l) >= coeffs.size()) return nan_guard();
                return vb::np_float(coeffs[static_cast<std::size_t>(l)]);
            }
            // One slot for each lag from 0 to l, so the requested coefficient is the last one.
            std::vector<double> coeffs(static_cast<std::size_t>(l) + 1);
            cf::pacf_levinson_durbin(s.data, s.n, static_cast<std::size_t>(l), coeffs.data());
            return vb::np_float(coeffs[static_cast<std::size_t>(l)]);
        },
        doc("Computes the partial autocorrelation of an array at the given lag.\n\n"
            "Lags above floor(10 * log10(n)) (or above n // 2 - 1) give NaN; the default lag,\n"
            "n // 2 - 1, is above it for every series of 34 values or more, so pass a lag.",
            {doc_x(),
             doc_param("lag", "integer", "lag of the partial autocorrelation; None for half the length minus one."),
             doc_ignore_nan()},
            "float."));

    def_feature(
        m, "autocor_length", {p_x(), vb::arg("lags", py::none()), p_ignore_nan()},
        [](py::handle x, py::handle lags, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return zero_guard();
            // Gives 25 for 50 values and 100 for 1000.
            long long l = std::min<long long>(static_cast<long long>(s.n / 2), 100);
            if (!lags.is_none()) {
                if (!vb::try_index(lags, l)) {
                    // an integral float is taken as its integer, as statsmodels takes it
                    const double v = PyFloat_Check(lags.ptr()) ? PyFloat_AsDouble(lags.ptr()) : std::nan("");
                    // NaN stands for anything that is not a float, so one test refuses strings,
                    // infinities and fractions alike: 5.0 becomes 5, while 5.5 raises.
                    if (!(std::isfinite(v) && v == std::floor(v)))
                        vb::raise(vb::exc_TypeError(),
                                  "lags must be an integer, got " + py::repr(lags).cast<std::string>());
                    l = static_cast<long long>(v);
                }
                if (l < 0) raise_negative("lags", lags);
            }
            const double threshold = std::exp(-1.0);
            if (!g_acf.is_native()) {
                py::dict kw;
                kw["nlags"] = py::int_(l);
                // Here r_0 is kept, unlike in autocorrelations, so the index k is the lag itself.
                std::vector<double> ac = doubles_of(g_acf.get()(s.array, **kw));
                for (std::size_t k = 0; k < ac.size(); ++k)
                    if (ac[k] < threshold) return vb::host_int(static_cast<long long>(k));
                // With a replaced acf, 1 is the answer when no examined lag falls below the
                // threshold.
                return vb::host_int(1);
            }
            return vb::host_int(
                static_cast<long long>(cf::autocorrelation_length(s.data, s.n, static_cast<std::size_t>(l))));
        },
        doc("Computes the first lag at which the autocorrelation of an array falls below 1/e.\n\n"
            "Cost: n products for each lag scanned until the first one below 1/e (noise: one\n"
            "pass), and once the lags scanned pass about four million products (and 16 lags),\n"
            "the rest of the sequence by FFT (n log n).",
            {doc_x(), doc_param("lags", "integer", "largest lag examined; None for half the length, at most 100."),
             doc_ignore_nan()},
            "integer."));

    def_aggregated(m, "agg_auto_correlation_var", Aggregate::Var,
                   "Computes the variance of the autocorrelations of an array at lags 1 to lag.");
    def_aggregated(m, "agg_auto_correlation_median", Aggregate::Median,
                   "Computes the median of the autocorrelations of an array at lags 1 to lag.");
    def_aggregated(m, "agg_auto_correlation_mean", Aggregate::Mean,
                   "Computes the mean of the autocorrelations of an array at lags 1 to lag.");
    def_aggregated(m, "agg_auto_correlation_std", Aggregate::Std,
                   "Computes the standard deviation of the autocorrelations of an array at lags 1 to lag.");
}

}  // namespace velmora::functions::dependence
