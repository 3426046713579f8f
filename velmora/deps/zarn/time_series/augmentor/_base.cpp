// velmora.deps.zarn.time_series.augmentor._base: the base of the data augmentors.  A
// no-argument constructor is all the augmentors rely on; `fit` learns nothing and
// `transform` is left to each augmentor.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(_base, m) {
    vb::ClassBuilder(
        m, "BaseAugmentor",
        {vb::import_attr("sklearn.base", "TransformerMixin"), vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc("Base of the data augmentors: an estimator whose transform returns augmented data.")
        .init({})
        .method(
            "fit", {vb::arg("X"), vb::arg("y", py::none())},
            [](py::object self, py::object, py::object) -> py::object { return self; },
            "Nothing to learn: returns the augmentor.")
        .abstract_method("transform", {vb::arg("X")}, "The augmented copy of X.")
        .finish();
}
