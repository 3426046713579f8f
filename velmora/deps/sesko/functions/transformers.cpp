// velmora.deps.sesko.functions.transformers: transforms of the engine's series, handed to a
// series' transform().  z_score(mean=None, sd=None) makes the transform x -> (x - mean) / sd;
// a mean or sd left None is taken from each series it is applied to (the population
// standard deviation).  A given sd must be positive and finite and a given mean finite
// (ValueError); a series without a given sd whose values are all equal has no z-scores
// (ValueError), rather than a series of NaN.  Applied to a single series it gives a new
// series with the same time ticks and row labels; to a multi series, the transform of
// each of its series under the same keys.
#include <cmath>

#include "bind/choices.hpp"
#include "bind/truth_values.hpp"
#include "bind/toolkit.hpp"
#include "core/numeric/npexact.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::transformers {
vb::ModuleRef this_module;

namespace {

// A given statistic as a float (None stays None); `positive` also refuses 0 and below.
py::object statistic(py::handle v, const char* name, bool positive) {
    if (v.is_none()) return py::none();
    if (vb::is_bool(v) || !(py::isinstance<py::int_>(v) || py::isinstance<py::float_>(v) ||
                                          py::isinstance(v, vb::import_attr("numpy", "number"))))
        vb::raise(vb::exc_TypeError(),
                  std::string("z_score: ") + name + " must be a real number or None, got " + vb::class_name(v));
    const double d = vb::float_of(v).cast<double>();
    if (!std::isfinite(d) || (positive && !(d > 0.0)))
        vb::raise(vb::exc_ValueError(), std::string("z_score: ") + name + " must be " +
                                            (positive ? "positive and finite" : "finite") + ", got " +
                                            py::repr(v).cast<std::string>());
    return py::float_(d);
}

py::object apply_z_score(py::object self, py::object series) {
    if (vb::hasattr(series, "materialize") && vb::hasattr(series, "transform")) return series.attr("transform")(self);
    if (!vb::hasattr(series, "_j_ts"))
        vb::raise(
            vb::exc_TypeError(),
            "z_score applies to a series of the engine (TimeSeries or MultiTimeSeries), got " + vb::class_name(series));
    vb::DoubleArray values = vb::as_doubles(series.attr("values"));
    const auto n = static_cast<std::size_t>(values.size());
    py::object given_mean = self.attr("mean"), given_sd = self.attr("sd");
    double m = given_mean.is_none() ? 0.0 : given_mean.cast<double>();
    double s = given_sd.is_none() ? 0.0 : given_sd.cast<double>();
    if (n > 0 && (given_mean.is_none() || given_sd.is_none())) {
        double own_m = 0.0, own_s = 0.0;
        core::numeric::mean_std(values.data(), n, own_m, own_s);
        if (given_mean.is_none()) m = own_m;
        if (given_sd.is_none()) {
            if (own_s == 0.0)
                vb::raise(vb::exc_ValueError(),
                          "z_score: the series' values are all equal, so its standard deviation is 0; give sd");
            s = own_s;
        }
    }
    vb::DoubleArray out = vb::new_doubles(n);
    vb::without_gil(n, [&] { core::numeric::standardise(values.data(), n, m, s, out.mutable_data()); });
    py::object cls = vb::import_attr("velmora.deps.sesko.data_structures.context", "TimeSeries");
    return cls(out, series.attr("time_ticks"), "index"_a = vb::getattr(series, "_index", py::none()));
}

}  // namespace
}  // namespace velmora::transformers

PYBIND11_MODULE(transformers, m) {
    using namespace velmora::transformers;
    this_module.set(m);
    m.doc() = "Transforms of the engine's series: z_score.";
    vb::ClassBuilder(m, "ZScoreTransform")
        .doc(
            "The transform x -> (x - mean) / sd of a series; a mean or sd of None is taken from each series it is "
            "applied to.")
        .init({vb::arg("mean", py::none()), vb::arg("sd", py::none())},
              [](py::object self, py::object mean, py::object sd) -> py::object {
                  self.attr("__dict__")["mean"] = statistic(mean, "mean", false);
                  self.attr("__dict__")["sd"] = statistic(sd, "sd", true);
                  return py::none();
              })
        .method("__call__", {vb::arg("series")}, &apply_z_score,
                "The z-scores of `series`: a new series (a multi series: each of its series).")
        // each value's z-score does not depend on the order of the values (nor do the mean
        // and deviation taken from them): callers may hand the rows in any order
        .attr("order_free", py::bool_(true))
        .method("__repr__", {},
                [](py::object self) -> py::object {
                    return py::str("z_score(mean={!r}, sd={!r})").attr("format")(self.attr("mean"), self.attr("sd"));
                })
        .finish();
    vb::def(
        m, "z_score", {vb::arg("mean", py::none()), vb::arg("sd", py::none())},
        [](py::object mean, py::object sd) -> py::object { return this_module.get("ZScoreTransform")(mean, sd); },
        "The z-score transform (x - mean) / sd; a mean or sd of None is taken from each series.");
}
