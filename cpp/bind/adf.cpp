/*
 * Runs the augmented Dickey-Fuller test natively and hands its results back as Python objects. A
 * Python series is converted to doubles, then passed to the pointer overload, which estimates the
 * work for without_gil. A declined series comes back as a default AdfResult, so the caller can go
 * to stattools_tuple instead.
 */
#include "bind/adf.hpp"

#include "bind/gil.hpp"
#include "bind/numpy.hpp"
#include "bind/releases.hpp"
#include "bind/stops.hpp"
#include "bind/toolkit.hpp"
#include "bind/values.hpp"

#include <cmath>

namespace velmora::bind {

core::stats::AdfResult native_adfuller(const double* x, std::size_t n) {
    // the cross products cost about 2 n (maxlag + 1) products, maxlag ~ 12 (n / 100)^(1/4)
    const double lags = 12.0 * std::pow(static_cast<double>(n) / 100.0, 0.25) + 1.0;
    // For n = 100, lags is 13 and work is 2600; n = 0 gives 0.
    const auto work = static_cast<std::size_t>(2.0 * static_cast<double>(n) * lags);
    return without_gil(work, [&] { return core::stats::adf_constant_aic(x, n); });
}

core::stats::AdfResult native_adfuller(py::handle series) {
    DoubleArray a;
    try {
        a = as_doubles(series);
    } catch (py::error_already_set& e) {
        if (is_stop(e)) throw;
        return {};  // not numbers: statsmodels reports it
    }
    if (a.ndim() != 1) return {};
    // `a` owns the buffer and must outlive this call, which may run without the GIL.
    return native_adfuller(a.data(), static_cast<std::size_t>(a.size()));
}

py::object adfuller_element(const core::stats::AdfResult& r, int i) {
    switch (i) {
        case 0: return np_float(r.statistic);
        case 1: return r.p_clamped ? host_float(r.p_value) : np_float(r.p_value);
        case 2: return host_int(r.used_lag);
        case 3: return host_int(r.nobs);
        case 4: {
            py::dict crit;
            crit["1%"] = np_float(r.critical[0]);
            crit["5%"] = np_float(r.critical[1]);
            crit["10%"] = np_float(r.critical[2]);
            return std::move(crit);
        }
        // Any index outside 0 to 4 lands here, negative ones included.
        default: return np_float(r.ic_best);
    }
}

py::object stattools_tuple(py::handle fn, py::handle series, py::dict kwargs) {
    // py::dict shares its reference, so the key also appears in the dict the caller passed.
    if (takes_keyword(fn, "result_object")) kwargs["result_object"] = false;
    return fn(series, **kwargs);
}

}  // namespace velmora::bind
