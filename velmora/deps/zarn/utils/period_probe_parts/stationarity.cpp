// Stationarity tests, differencing order, constant check, first differences, the
// sample autocorrelation and the autocorrelation seasonality test.
#include <cmath>
#include <string>

#include "bind/adf.hpp"
#include "common.hpp"
#include "core/numeric/npexact.hpp"
#include "core/stats/acf.hpp"
#include "core/stats/adf.hpp"
#include "core/stats/differencing.hpp"

namespace velmora::period_probe {

namespace cn = velmora::core::numeric;
namespace cs = velmora::core::stats;

vb::NativeName adfuller_name;

namespace {

py::object np_bool(bool v) { return vb::import("numpy").attr(v ? "True_" : "False_"); }

// numpy's own error for x[0] of an empty array.
[[noreturn]] void raise_index_error(std::int64_t index, std::size_t size) {
    vb::raise(vb::exc_IndexError(),
              "index " + std::to_string(index) + " is out of bounds for axis 0 with size " + std::to_string(size));
}

// Lags below zero would read past the end of the series on the far side.
[[noreturn]] void raise_negative_lag(std::int64_t k, std::size_t n) {
    if (k < -static_cast<std::int64_t>(n)) raise_index_error(k, n);
    raise_index_error(static_cast<std::int64_t>(n), n);
}

// acf on a converted series, lag already an integer.
double acf_value(const double* x, std::size_t n, std::int64_t k) {
    if (k < 0) raise_negative_lag(k, n);
    // Nothing to sum on an empty series: both sums stay zero and the quotient is undefined.
    if (n == 0) vb::raise(vb::exc_ZeroDivisionError(), "division by zero");
    const std::size_t lag = static_cast<std::uint64_t>(k) >= n ? n : static_cast<std::size_t>(k);
    return cs::acf(x, n, lag);
}

}  // namespace

py::object kpss_stationarity_test(py::object series, py::object alpha) {
    py::dict kwargs;
    kwargs["regression"] = "c";
    py::object result = vb::stattools_tuple(this_module.get("kpss"), series, kwargs);
    py::list parts(result);
    if (parts.size() != 4)
        vb::raise(vb::exc_ValueError(), parts.size() > 4 ? "too many values to unpack (expected 4)"
                                                         : "not enough values to unpack (expected 4, got " +
                                                               std::to_string(parts.size()) + ")");
    return vb::compare(parts[1], alpha, Py_LT);
}

py::object adf_stationarity_test(py::object series, py::object alpha) {
    py::object p_value;
    if (adfuller_name.is_native()) {
        const core::stats::AdfResult r = vb::native_adfuller(series);
        if (r.ok) p_value = vb::adfuller_element(r, 1);
    }
    if (!p_value) {
        py::dict kwargs;
        kwargs["autolag"] = "AIC";
        py::object dftest = vb::stattools_tuple(this_module.get("adfuller"), series, kwargs);
        p_value = dftest[py::int_(1)];
    }
    // The complement of the p-value is held against alpha.
    py::object complement = py::float_(1.0) - p_value;
    return vb::compare(complement, alpha, Py_LT);
}

py::object stationarity_test(py::object series, py::object alpha, py::object test_name) {
    if (vb::eq(test_name, py::str("kpss"))) return this_module.get("kpss_stationarity_test")(series, alpha);
    if (vb::eq(test_name, py::str("adf"))) return this_module.get("adf_stationarity_test")(series, alpha);
    return py::bool_(false);
}

py::object is_constant(py::object x) {
    py::object flat = this_module.get("column_or_1d")(x);
    if (vb::has_dtype<double>(flat)) {
        vb::DoubleArray a = vb::as_doubles(flat);
        if (a.size() == 0) raise_index_error(0, 0);
        return np_bool(cs::all_equal_first(a.data(), static_cast<std::size_t>(a.size())));
    }
    // Other dtypes keep numpy's own comparison rules.
    py::object first = flat[py::int_(0)];
    return vb::import("numpy").attr("all")(vb::compare(flat, first, Py_EQ));
}

py::object diff(py::object x) {
    py::object flat = this_module.get("column_or_1d")(x);
    if (vb::has_dtype<double>(flat)) {
        vb::DoubleArray a = vb::as_doubles(flat);
        const std::size_t n = static_cast<std::size_t>(a.size());
        vb::DoubleArray out = vb::new_doubles(n > 0 ? n - 1 : 0);
        cs::first_differences(a.data(), n, out.mutable_data());
        return std::move(out);
    }
    if (vb::has_dtype<std::int64_t>(flat)) {
        auto a = vb::as_int64s(flat);
        const std::size_t n = static_cast<std::size_t>(a.size());
        py::array_t<std::int64_t> out(static_cast<py::ssize_t>(n > 0 ? n - 1 : 0));
        cs::first_differences(a.data(), n, out.mutable_data());
        return std::move(out);
    }
    // Other dtypes (bool, object, dates) keep numpy's own subtraction.
    py::slice head(py::int_(1), py::none(), py::none());
    py::slice tail(py::none(), py::int_(-1), py::none());
    return vb::steal_result(PyNumber_Subtract(flat[head].ptr(), flat[tail].ptr()));
}

py::object acf(py::object x, py::object k) {
    vb::DoubleArray a = series_1d(x, "x");
    const std::int64_t lag = vb::to_index(k);
    const double v = acf_value(a.data(), static_cast<std::size_t>(a.size()), lag);
    return py::float_(v);
}

namespace {
vb::NativeName acf_name;  // the module's own acf
}  // namespace

void bind_native_acf(py::module_ m) { acf_name = vb::NativeName(m, "acf"); }

py::object seasonality_test(py::object original_ts, py::object ppy) {
    const std::int64_t lag = vb::to_index(ppy);

    double s = 0.0;
    double at_ppy = 0.0;
    std::size_t n = 0;
    if (acf_name.is_native()) {
        vb::DoubleArray a = series_1d(original_ts, "original_ts");
        n = static_cast<std::size_t>(a.size());
        if (n == 0) vb::raise(vb::exc_ZeroDivisionError(), "division by zero");
        if (lag < 0) raise_negative_lag(lag, n);
        // Every lag at or beyond n has a zero numerator, so one of them stands for all.
        const std::size_t capped = static_cast<std::uint64_t>(lag) > n ? n + 1 : static_cast<std::size_t>(lag);
        const cs::SeasonalityTerms t = cs::seasonality_terms(a.data(), n, capped);
        s = t.s;
        at_ppy = t.acf_at_ppy;
    } else {
        // A replaced acf is called lag by lag.
        py::object acf_fn = acf_name.get();
        s = vb::to_real(acf_fn(original_ts, 1));
        for (std::int64_t i = 2; i < lag; ++i) {
            const double r = vb::to_real(acf_fn(original_ts, i));
            s += r * r;
        }
        at_ppy = vb::to_real(acf_fn(original_ts, ppy));
        const Py_ssize_t len = PyObject_Length(original_ts.ptr());
        if (len < 0) throw py::error_already_set();
        n = static_cast<std::size_t>(len);
    }
    const double radicand = (1.0 + 2.0 * s) / static_cast<double>(n);
    // A strongly alternating series makes 1 + 2 s negative: no limit exists.
    if (radicand < 0.0) vb::raise(vb::exc_ValueError(), "math domain error");
    const double limit = 1.645 * std::sqrt(radicand);
    return py::bool_(std::fabs(at_ppy) > limit);
}

py::object recommend_ndiffs(py::object x, py::object alpha, py::object test_name, py::object max_d) {
    long d = 0;
    if (vb::truth(this_module.get("is_constant")(x))) return py::int_(0);
    bool dodiff = vb::truth(this_module.get("stationarity_test")(x, alpha, test_name));
    while (dodiff && vb::lt(py::int_(d), max_d)) {
        d += 1;
        x = this_module.get("diff")(x);
        if (vb::truth(this_module.get("is_constant")(x))) return py::int_(d);
        dodiff = vb::truth(this_module.get("stationarity_test")(x, alpha, test_name));
    }
    return py::int_(d);
}

}  // namespace velmora::period_probe
