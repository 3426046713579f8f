// velmora.deps.zarn.time_series.augmentor._trend_outlier: TrendOutlier, an augmentor that
// adds trend outliers to a series: in round(anomaly_fraction * rows / trend_length)
// segments (at least one) of trend_length rows, drawn from random_state, each column
// climbs linearly to trend_scale times its standard deviation.  transform(X) returns an
// augmented float copy; X itself is never changed.
#include <algorithm>
#include <cmath>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::trend_outlier {
namespace {

py::object augment(py::object self, py::object X) {
    py::object np = vb::import("numpy");
    // our own array (the trends are added into it), so that X stays as it was
    py::object out = vb::owned_array(X, np.attr("float64"));
    if (out.attr("ndim").cast<int>() != 1 && out.attr("ndim").cast<int>() != 2)
        vb::raise(vb::exc_ValueError(), "X must be a series or a two-dimensional array of rows");
    const long long n = py::len(out);
    const long long L = vb::to_index(self.attr("trend_length"));
    if (L < 1) vb::raise(vb::exc_ValueError(), "trend_length must be a positive integer");
    const double fraction = vb::to_real(self.attr("anomaly_fraction"));
    if (!(fraction >= 0.0 && fraction <= 1.0)) vb::raise(vb::exc_ValueError(), "anomaly_fraction must lie in [0, 1]");
    if (n < L || fraction == 0.0) return out;
    const long long segments = std::max(1LL, static_cast<long long>(std::llround(fraction * n / L)));
    py::object rng = np.attr("random").attr("default_rng")(self.attr("random_state"));
    py::object scale = np.attr("nanstd")(out, "axis"_a = 0).attr("__mul__")(self.attr("trend_scale"));
    py::object ramp = np.attr("linspace")(0.0, 1.0, L);
    if (out.attr("ndim").cast<int>() == 2) ramp = ramp.attr("reshape")(-1, 1);
    py::object bump = ramp.attr("__mul__")(scale);
    for (long long s = 0; s < segments; ++s) {
        const long long start = rng.attr("integers")(0, n - L + 1).cast<long long>();
        py::slice rows(start, start + L, 1);
        out.attr("__setitem__")(rows, out.attr("__getitem__")(rows).attr("__add__")(bump));
    }
    return out;
}

}  // namespace
}  // namespace velmora::trend_outlier

PYBIND11_MODULE(_trend_outlier, m) {
    using namespace velmora::trend_outlier;
    vb::ClassBuilder(m, "TrendOutlier",
                     {vb::import_attr("velmora.deps.zarn.time_series.augmentor._base", "BaseAugmentor")})
        .doc("Adds linear trend outliers of trend_length rows to a series.")
        .init({vb::arg("anomaly_fraction", 0.05), vb::arg("trend_length", 10), vb::arg("trend_scale", 3.0),
               vb::arg("random_state", py::none())})
        .method("transform", {vb::arg("X")}, &augment, "X with trend outliers added (a float copy).")
        .finish();
}
