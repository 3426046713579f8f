// velmora.deps.sesko.data_structures.forecasting.Prediction: the host face of one value
// forecast by the engine, with its confidence interval and error, read at every use.
#include <pybind11/pybind11.h>

#include "bind/engine_objects.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::prediction {
// Wraps an engine prediction in a Python class whose constructor stores the context as `_tsc` and
// the Java object as `_j_prediction`. Bounds, error and text are direct calls on the Java object,
// while the value also passes through the context's Java bridge. No result is kept, so reading a
// property twice makes two engine calls.
vb::ModuleRef this_module;

// A value that is not a java.util.List is returned as the bridge gives it. A list is copied into a
// new Python list: size 3 appends get(0), get(1) and get(2) in that order, and size 0 gives [].
// Changing the returned list therefore leaves the engine's own list as it was.
py::object value(py::object self) {
    py::object raw = self.attr("_j_prediction").attr("getValue")();
    // The value is entry 0 of the bridge's result, not the result itself.
    py::object v = self.attr("_tsc").attr("java_bridge").attr("cast_to_py_if_necessary")(raw)[py::int_(0)];
    py::object is_list = self.attr("_tsc").attr("java_bridge").attr("is_instance_of_java_class")(v, "java.util.List");
    if (!vb::truth(is_list)) return v;
    const long long n = vb::to_index(v.attr("size")());
    py::list out;
    for (long long i = 0; i < n; ++i) out.append(v.attr("get")(py::int_(i)));
    return out;
}

// Registered as both toString and __str__, so the two give the same text.
py::object text(py::object self) { return py::str(self.attr("_j_prediction").attr("toString")()); }
}  // namespace velmora::prediction

PYBIND11_MODULE(Prediction, m) {
    using namespace velmora::prediction;
    this_module.set(m);
    vb::ClassBuilder(m, "Prediction")
        .doc("The basic unit for a value returned from forecasting\n\nValues can be of type float or list")
        .init({vb::arg("tsc"), vb::arg("j_prediction")},
              [](py::object self, py::object tsc, py::object j) -> py::object {
                  self.attr("__dict__")["_tsc"] = tsc;
                  self.attr("__dict__")["_j_prediction"] = j;
                  return py::none();
              })
        .property("value", &value, "float or list: the value of the prediction")
        .property(
            "lower_bound",
            [](py::object self) -> py::object { return self.attr("_j_prediction").attr("getLowerBound")(); },
            "float: the lower bound of the confidence interval")
        .property(
            "upper_bound",
            [](py::object self) -> py::object { return self.attr("_j_prediction").attr("getUpperBound")(); },
            "float: the upper bound of the confidence interval")
        .property(
            "error", [](py::object self) -> py::object { return self.attr("_j_prediction").attr("getError")(); },
            "float: the error of the prediction")
        .method("toString", {}, &text, "The engine's text of the prediction.")
        .attr("__reduce_ex__",
              vb::pickle_refusal("it holds the engine's context; store its value, lower_bound, upper_bound and error"))
        .attr("__copy__", vb::shallow_copy())
        .method("__str__", {}, &text)
        .finish();
}
