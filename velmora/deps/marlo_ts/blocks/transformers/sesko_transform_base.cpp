// velmora.deps.marlo_ts.blocks.transformers.sesko_transform_base: transformer blocks over the
// time-series library's transforms.  A subclass names its transform factory
// (`_get_transform`) and whether it changes a series' shape (`_shape_change()`);
// StatefulSeskoTransformerBase keeps the state that the subclass's class method `train`
// learns (mean, sd and further keywords) and builds the transform from it.
// transform(timeseries) converts the input to a library series, applies the transform
// (the series' own transform method when it has one, else a call of the transform on the
// series) and converts the result back into the caller's kind; a library series is
// transformed as it is.  A transform marked `order_free` (its result on a row does not
// depend on the order of the rows) takes rows whose time stamps repeat or are missing.
#include "bind/toolkit.hpp"
#include "bind/within.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace {

const char* const kSourceNames[] = {"key_source", "timestamp_source", "value_source"};

py::dict state_of(py::object self) {
    py::dict out;
    for (auto kv : py::dict(self.attr("__dict__")))
        if (!vb::contains(py::make_tuple("key_source", "timestamp_source", "value_source"), kv.first))
            out[kv.first] = kv.second;
    return out;
}

// The transform of the kept state applied to a library series.
py::object apply(py::object self, py::object series) {
    py::object op = self.attr("_get_transform")(**state_of(self));
    return vb::hasattr(series, "transform") ? series.attr("transform")(op) : op(series);
}

py::object convert_and_apply(py::object self, py::object timeseries) {
    py::dict d = self.attr("__dict__");
    py::dict names;
    for (const char* n : kSourceNames) names[n] = d.contains(n) ? py::object(d[n]) : py::object(py::none());
    py::object pair =
        vb::import_from("velmora.deps.marlo_ts.data_model.conversions", "_to_sesko_converter")(timeseries, **names);
    py::object result = apply(self, pair[py::int_(0)]);
    return pair[py::int_(1)](result, self.attr("_shape_change")());
}

py::object transform(py::object self, py::object timeseries) {
    // A series of the library is transformed as it is (the data model's frame form would
    // pad the shorter series of a multi series).
    py::object lib = vb::import("velmora.deps.sesko.data_structures");
    if (py::isinstance(timeseries, py::make_tuple(lib.attr("TimeSeries"), lib.attr("MultiTimeSeries"))))
        return apply(self, timeseries);
    // A transform whose result on a row does not depend on the order of the rows (z-scores)
    // gives its values on rows whose time stamps repeat or are missing too, each on its row.
    py::object op = self.attr("_get_transform")(**state_of(self));
    if (!vb::truth(vb::getattr(op, "order_free", py::bool_(false)))) return convert_and_apply(self, timeseries);
    vb::Within any_order(vb::import_from("velmora.deps.marlo_ts.data_model.timeseries", "_rows_in_any_order")());
    return convert_and_apply(self, timeseries);
}

}  // namespace

PYBIND11_MODULE(sesko_transform_base, m) {
    m.doc() = "Transformer blocks over the time-series library's transforms.";
    py::object base = vb::ClassBuilder(m, "SeskoTransformerBase")
                          .doc("Transformer over a time-series library transform; subclasses name _get_transform.")
                          .init({vb::starstar("kwargs")},
                                [](py::object self, py::object kwargs) {
                                    for (auto kv : py::dict(kwargs)) self.attr("__dict__")[kv.first] = kv.second;
                                    return py::none();
                                })
                          .classmethod(
                              "_shape_change", {}, [](py::object) -> py::object { return py::bool_(false); },
                              "Whether the transform changes a series' shape (no).")
                          .method("transform", {vb::arg("timeseries")}, &transform,
                                  "The series transformed, in the kind it was given.")
                          .method("__repr__", {},
                                  [](py::object self) -> py::object {
                                      py::list parts;
                                      for (auto kv : py::dict(self.attr("__dict__")))
                                          parts.append(py::str("{}={!r}").attr("format")(kv.first, kv.second));
                                      return py::str("{}({})").attr("format")(py::type::of(self).attr("__name__"),
                                                                              py::str(", ").attr("join")(parts));
                                  })
                          .finish();
    vb::ClassBuilder(m, "StatefulSeskoTransformerBase", {base})
        .doc("Transformer whose state (mean, sd and further keywords) is learned by the class method train.")
        .init({vb::arg("mean", py::none()), vb::arg("sd", py::none()), vb::starstar("kwargs")},
              [](py::object self, py::object mean, py::object sd, py::object kwargs) {
                  py::object d = self.attr("__dict__");
                  d["mean"] = mean;
                  d["sd"] = sd;
                  for (auto kv : py::dict(kwargs)) d[kv.first] = kv.second;
                  return py::none();
              })
        .abstract_method("train", {vb::arg("timeseries")},
                         "Learns the state from a series and returns a new transformer.")
        .finish();
}
