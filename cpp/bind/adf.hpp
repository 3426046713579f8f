// statsmodels' adfuller(x, autolag="AIC"), every other argument at its default, computed
// by the core's native test (core/stats/adf.hpp) for the modules that call it while their
// name for it still holds statsmodels' own function (vb::NativeName).  Where the native
// test declines a series (see there), the caller runs the name's function as before.
#pragma once

#include <pybind11/pybind11.h>

#include "core/stats/adf.hpp"

namespace velmora::bind {

namespace py = pybind11;

// The native test on a float64 series (the GIL released for long ones).
core::stats::AdfResult native_adfuller(const double* x, std::size_t n);

// The native test on any series argument that statsmodels would read as one float64
// vector; declined (ok = false) for anything else, whose errors are statsmodels' to give.
core::stats::AdfResult native_adfuller(py::handle series);

// Element `i` of the tuple statsmodels' adfuller returns, as the object it gives there:
// 0 the statistic (numpy.float64), 1 the p-value (numpy.float64; the float 0.0 or 1.0
// beyond MacKinnon's range), 2 the lag used and 3 the observation count (int), 4 the
// critical values ({"1%", "5%", "10%"} -> numpy.float64), 5 the best criterion.
py::object adfuller_element(const core::stats::AdfResult& r, int i);

// fn(series, **kwargs) for a statsmodels test (adfuller, kpss, or whatever a module's name
// for it holds now) whose tuple the caller reads: result_object=False is added where fn
// takes that parameter.  statsmodels 0.15 warns on every call without it that its tests
// return a result object by default from 0.16 on, whose iteration and indexing give the
// statistic and p-value alone (the lag, critical values and the rest by name only).
py::object stattools_tuple(py::handle fn, py::handle series, py::dict kwargs = {});

}  // namespace velmora::bind
