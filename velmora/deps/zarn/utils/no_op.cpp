// velmora.deps.zarn.utils.no_op: the pass-through step of the estimator DAGs.  A skip
// step of a stage holds a NoOp: fitting learns nothing (but a frame's column names, and
// that it was fitted, which check_is_fitted asks) and transforming returns the data
// unchanged (the same object), so choosing it leaves that position of a pipeline
// without effect.
#include "bind/feature_names.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(no_op, m) {
    vb::ClassBuilder(
        m, "NoOp",
        {vb::import_attr("sklearn.base", "TransformerMixin"), vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc("Pass-through step: fit learns nothing, transform returns X unchanged.")
        .init({})
        .method(
            "fit", {vb::arg("X"), vb::arg("y", py::none())},
            [](py::object self, py::object X, py::object) -> py::object {
                vb::record_feature_names(self, X);  // marks the fit, for check_is_fitted too
                return self;
            },
            "Nothing to learn but the column names of a frame: returns the step.")
        .method(
            "transform", {vb::arg("X")}, [](py::object, py::object X) -> py::object { return X; },
            "X itself, unchanged.")
        .method(
            "inverse_transform", {vb::arg("X")}, [](py::object, py::object X) -> py::object { return X; },
            "X itself, unchanged.")
        .finish();
}
