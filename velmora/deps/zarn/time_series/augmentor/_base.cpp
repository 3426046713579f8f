// velmora.deps.zarn.time_series.augmentor._base: the base of the data augmentors.  A
// no-argument constructor is all the augmentors rely on; `fit` learns nothing but a
// frame's column names (and is marked, so that check_is_fitted tells a fitted augmentor
// from one never fitted) and `transform` is left to each augmentor.
#include "bind/feature_names.hpp"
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
            [](py::object self, py::object X, py::object) -> py::object {
                vb::record_feature_names(self, X);  // marks the fit, for check_is_fitted too
                return self;
            },
            "Nothing to learn but the column names of a frame: returns the augmentor.")
        .abstract_method("transform", {vb::arg("X")}, "The augmented copy of X.")
        .finish();
}
