// velmora.deps.marlo_ts.blocks.transformers.norm_rescalers: ZScore, the z-normalisation block
// over the time-series library.  ZScore.train learns the mean and the population standard
// deviation of a single series (the library's reducers) or of all values of a multi series
// pooled, and builds a block with them; a mean or standard deviation the caller gives is
// kept, 0 included (only a missing one, None, is computed).  A series holding missing (NaN)
// or infinite values is refused, naming them, when a mean or deviation is to be learnt.
#include <string>

#include "bind/reading.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::norm_rescalers {
vb::ModuleRef this_module;

namespace {

// Refuses a series (or multi series) holding values that are missing (NaN) or infinite, naming
// them: the mean and deviation learnt from it would be NaN, and the transform refuses them.
// `parts`: (key, series) pairs, the key None for a single series.
void require_finite(const py::list& parts) {
    py::object np = this_module.get("np");
    std::size_t count = 0;
    std::string named;
    for (py::handle part : parts) {
        py::object key = part[py::int_(0)], series = part[py::int_(1)];
        py::object values = np.attr("asarray")(series.attr("values"), "dtype"_a = "float64");
        py::list bad = np.attr("flatnonzero")(np.attr("isfinite")(values).attr("__invert__")()).attr("tolist")();
        py::object labels = vb::getattr(series, "_index", py::none());
        if (!labels.is_none()) labels = labels.attr("tolist")();
        py::object ticks = series.attr("time_ticks");
        for (py::handle at : bad) {
            if (++count > 6) continue;
            const std::string where =
                labels.is_none() ? "time tick " + vb::message_text(ticks[at])
                                 : "row " + py::repr(labels[at]).cast<std::string>();
            named += (named.empty() ? "" : ", ") + where +
                     (key.is_none() ? "" : " of series " + py::repr(key).cast<std::string>()) + " (" +
                     py::str(values[at]).cast<std::string>() + ")";
        }
    }
    if (count == 0) return;
    if (count > 6) named += " and " + std::to_string(count - 6) + " more";
    vb::raise(vb::exc_ValueError(), "ZScore.train: the series holds " + std::to_string(count) +
                                        (count == 1 ? " value that is" : " values that are") +
                                        " missing (NaN) or infinite, so its mean and standard deviation are not "
                                        "numbers: " + named + "; drop or fill those values, or give mean and sd");
}

py::object train(py::object cls, py::object timeseries, py::object mean, py::object sd, py::object kwargs) {
    py::object sesko = this_module.get("sesko");
    if (py::isinstance(timeseries, sesko.attr("data_structures").attr("TimeSeries"))) {
        py::object reducers = sesko.attr("functions").attr("reducers");
        if (mean.is_none() || sd.is_none()) {
            py::list parts;
            parts.append(py::make_tuple(py::none(), timeseries));
            require_finite(parts);
        }
        if (mean.is_none()) mean = timeseries.attr("reduce")(reducers.attr("average")());
        if (sd.is_none()) sd = timeseries.attr("reduce")(reducers.attr("standard_deviation")());
    } else if (mean.is_none() || sd.is_none()) {
        py::list parts;
        for (auto kv : py::dict(timeseries.attr("materialize")())) parts.append(py::make_tuple(kv.first, kv.second));
        require_finite(parts);
        py::list values;
        for (py::handle part : parts)
            for (py::handle observation : part[py::int_(1)]) values.append(observation.attr("value"));
        py::object pooled = this_module.get("np").attr("array")(values);
        if (mean.is_none()) mean = pooled.attr("mean")();
        if (sd.is_none()) sd = pooled.attr("std")();
    }
    return cls(**py::dict("mean"_a = mean, "sd"_a = sd, **py::dict(kwargs)));
}

}  // namespace
}  // namespace velmora::norm_rescalers

PYBIND11_MODULE(norm_rescalers, m) {
    using namespace velmora::norm_rescalers;
    this_module.set(m);
    m.attr("np") = vb::import("numpy");
    m.attr("block") = vb::import_from("velmora.deps.marlo_core", "block");
    m.attr("sesko") = py::module_::import("velmora.deps.sesko");
    const char* base_module = "velmora.deps.marlo_ts.blocks.transformers.sesko_transform_base";
    py::object stateful = vb::import_from(base_module, "StatefulSeskoTransformerBase");
    m.attr("StatefulSeskoTransformerBase") = stateful;
    m.attr("SeskoTransformerBase") = vb::import_from(base_module, "SeskoTransformerBase");
    m.attr("AnyTimeSeriesType") = vb::import_from("velmora.deps.marlo_ts.data_model", "AnyTimeSeriesType");
    m.attr("sesko_arg") = vb::import_from("velmora.deps.marlo_ts.data_model.decorators", "sesko_arg");

    py::object train_fn = vb::make_function(
        "train", "ZScore.train", "velmora.deps.marlo_ts.blocks.transformers.norm_rescalers", "cls",
        {vb::arg("timeseries"), vb::arg("mean", py::none()), vb::arg("sd", py::none()), vb::starstar("kwargs")},
        vb::implementation("ZScore.train", &train, 5),
        "A ZScore with the mean and population standard deviation of the series (one series, or all values of a "
        "multi series pooled); a mean or sd given is kept.");
    // the mean and deviation do not depend on the order of the values
    train_fn.attr("_takes_rows_in_any_order") = true;
    train_fn.attr("__annotations__") =
        py::dict("timeseries"_a = m.attr("AnyTimeSeriesType"), "return"_a = py::str("TransformerBase"));
    py::object decorated = m.attr("sesko_arg")("arg_name"_a = "timeseries", "inverse_conversion"_a = false,
                                               "persist_source_args"_a = true)(train_fn);

    py::object cls =
        vb::ClassBuilder(m, "ZScore", {stateful})
            .attr("__doc__", py::none())
            .classmethod("_shape_change", {}, [](py::object) -> py::object { return py::bool_(false); })
            .property("_get_transform",
                      [](py::object) -> py::object {
                          return this_module.get("sesko").attr("functions").attr("transformers").attr("z_score");
                      })
            .attr("train", vb::import_attr("builtins", "classmethod")(decorated))
            .finish();
    m.attr("ZScore") = m.attr("block")("7f3c2a91-5d4e-4b8a-9c61-2e8f0d4b7ayz", "Z normalization", "0.0.1")(cls);
}
