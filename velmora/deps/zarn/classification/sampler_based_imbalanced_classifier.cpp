// velmora.deps.zarn.classification.sampler_based_imbalanced_classifier: a classifier
// that under-samples its training rows before fitting.  `fit` resamples X and y with a
// clone of `base_sampler` (an imbalanced-learn sampler; None: no resampling) and fits a
// clone of `base_model` (None: a decision tree) on the result.  The catalogue hands one
// sampler object to several wrappers and one model object to several more, so the given
// objects are never fitted themselves: each wrapper keeps its own fitted copies
// (`sampler_`, `model_`).
#include "bind/estimator.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::sampler_based_imbalanced_classifier {
namespace {

py::object fitted_model(py::object self) {
    if (!vb::hasattr(self, "model_")) vb::raise_not_fitted(self);
    return self.attr("model_");
}

py::object fit(py::object self, py::object X, py::object y) {
    vb::forget_attributes(self, {"sampler_", "model_", "classes_"});
    py::object clone = vb::import_attr("sklearn.base", "clone");
    py::object Xr = X, yr = y;
    py::object sampler = self.attr("base_sampler");
    if (!sampler.is_none()) {
        sampler = clone(sampler);
        auto res = vb::unpack(sampler.attr("fit_resample")(X, y), 2);
        Xr = res[0];
        yr = res[1];
    }
    py::object model = self.attr("base_model");
    model = model.is_none() ? vb::import_attr("sklearn.tree", "DecisionTreeClassifier")() : clone(model);
    model.attr("fit")(Xr, yr);
    self.attr("sampler_") = sampler;
    self.attr("model_") = model;
    self.attr("classes_") = model.attr("classes_");
    return self;
}

}  // namespace
}  // namespace velmora::sampler_based_imbalanced_classifier

PYBIND11_MODULE(sampler_based_imbalanced_classifier, m) {
    using namespace velmora::sampler_based_imbalanced_classifier;
    vb::ClassBuilder(
        m, "ImbalancedClassifier",
        {vb::import_attr("sklearn.base", "ClassifierMixin"), vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc(
            "A classifier fitted on under-sampled rows.\n\n"
            "base_sampler : an imbalanced-learn sampler (fit_resample); None: no resampling.\n"
            "base_model : the classifier; None: a decision tree.  Both are cloned at fit.")
        .init({vb::arg("base_sampler", py::none()), vb::arg("base_model", py::none())})
        .method("fit", {vb::arg("X"), vb::arg("y")}, &fit,
                "Resamples X, y with a clone of the sampler, fits a clone of the model; returns self.")
        .method(
            "predict", {vb::arg("X")},
            [](py::object self, py::object X) -> py::object { return fitted_model(self).attr("predict")(X); },
            "The fitted model's class predictions.")
        .method(
            "predict_proba", {vb::arg("X")},
            [](py::object self, py::object X) -> py::object { return fitted_model(self).attr("predict_proba")(X); },
            "The fitted model's class probabilities.")
        .finish();
}
