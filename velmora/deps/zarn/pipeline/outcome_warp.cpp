// velmora.deps.zarn.pipeline.outcome_warp: TransformedTarget, a scikit-learn Pipeline
// whose target is transformed before the steps are fitted and transformed back after
// they predict.  The target transformer is a fresh clone of `transformer` or a
// FunctionTransformer of `func`/`inverse_func`, chosen at every fit from the current
// parameters; a one-dimensional target comes back one-dimensional.  `score` is R^2 of
// those back-transformed predictions against y, as a target-transforming regressor of
// scikit-learn scores: the Pipeline's own would compare the last step's predictions,
// which are in the transformed space, with the raw target.  Everything else (step
// fitting, caching, routing) is the Pipeline's own.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::outcome_warp {
namespace {

py::object pipeline_class() { return vb::import_attr("sklearn.pipeline", "Pipeline"); }

py::object init(py::object self, py::object steps, py::object transformer, py::object func, py::object inverse_func,
                py::object check_inverse, py::object memory, py::object verbose) {
    self.attr("transformer") = transformer;
    self.attr("func") = func;
    self.attr("inverse_func") = inverse_func;
    self.attr("check_inverse") = check_inverse;
    pipeline_class().attr("__init__")(self, steps, py::arg("memory") = memory, py::arg("verbose") = verbose);
    return py::none();
}

py::object pre_fit(py::object self, py::object y) {
    py::object transformer = self.attr("transformer");
    const bool has_func = !self.attr("func").is_none();
    if (!transformer.is_none() && (has_func || !self.attr("inverse_func").is_none()))
        vb::raise(vb::exc_ValueError(), "'transformer' and functions 'func'/'inverse_func' cannot both be set.");
    if (!transformer.is_none()) {
        self.attr("transformer_") = vb::import_attr("sklearn.base", "clone")(transformer);
    } else {
        if (has_func && self.attr("inverse_func").is_none())
            vb::raise(vb::exc_ValueError(), "When 'func' is provided, 'inverse_func' must also be provided");
        self.attr("transformer_") = vb::import_attr("sklearn.preprocessing", "FunctionTransformer")(
            py::arg("func") = self.attr("func"), py::arg("inverse_func") = self.attr("inverse_func"),
            py::arg("validate") = true, py::arg("check_inverse") = self.attr("check_inverse"));
    }
    self.attr("transformer_").attr("fit")(y);
    return py::none();
}

long long ndim(py::handle a) { return vb::to_index(a.attr("ndim")); }

bool single_column(py::handle a) { return ndim(a) == 2 && vb::to_index(a.attr("shape")[py::int_(1)]) == 1; }

py::object fit(py::object self, py::object X, py::object y, py::dict fit_params) {
    y = vb::import_attr("sklearn.utils.validation", "check_array")(
        y, py::arg("accept_sparse") = false, py::arg("ensure_all_finite") = true, py::arg("ensure_2d") = false,
        py::arg("dtype") = "numeric", py::arg("allow_nd") = true);
    self.attr("_training_dim") = y.attr("ndim");
    py::object y2 = ndim(y) == 1 ? y.attr("reshape")(-1, 1) : y;
    self.attr("_pre_fit")(y2);
    py::object yt = self.attr("transformer_").attr("transform")(y2);
    if (single_column(yt)) yt = yt.attr("squeeze")(py::arg("axis") = 1);
    pipeline_class().attr("fit")(self, X, yt, **fit_params);
    return self;
}

py::object predict(py::object self, py::object X, py::dict predict_params) {
    vb::import_attr("sklearn.utils.validation", "check_is_fitted")(self);
    py::object raw = pipeline_class().attr("predict")(self, X, **predict_params);
    if (ndim(raw) == 1) raw = raw.attr("reshape")(-1, 1);
    py::object out = self.attr("transformer_").attr("inverse_transform")(raw);
    if (vb::eq(self.attr("_training_dim"), py::int_(1)) && single_column(out))
        out = out.attr("squeeze")(py::arg("axis") = 1);
    return out;
}

// R^2 of predict(X) (back in the target's space) against y; predict is looked up on the
// object, so a subclass's predict is the one scored.
py::object score(py::object self, py::object X, py::object y, py::object sample_weight) {
    py::object pred = self.attr("predict")(X);
    return vb::import_attr("sklearn.metrics", "r2_score")(y, pred, py::arg("sample_weight") = sample_weight);
}

}  // namespace
}  // namespace velmora::outcome_warp

PYBIND11_MODULE(outcome_warp, m) {
    using namespace velmora::outcome_warp;
    vb::ClassBuilder(m, "TransformedTarget", {pipeline_class()})
        .doc(
            "Wrapper of the scikit-learn Pipeline that accommodates transformers modifying both X and y,\n"
            "as time-series modelling needs: the target is transformed before the steps are fitted and\n"
            "the predictions are transformed back.\n\n"
            "steps : list of (name, estimator) tuples, for example a log transform followed by a\n"
            "gradient-boosting regressor.")
        .init({vb::arg("steps"), vb::kwonly("transformer", py::none()), vb::kwonly("func", py::none()),
               vb::kwonly("inverse_func", py::none()), vb::kwonly("check_inverse", true),
               vb::kwonly("memory", py::none()), vb::kwonly("verbose", false)},
              &init)
        .method("_pre_fit", {vb::arg("y")}, &pre_fit)
        .method("fit", {vb::arg("X"), vb::arg("y"), vb::starstar("fit_params")}, &fit,
                "Fits the target transformer on y, then the steps on X and the transformed y; returns self.")
        .method("predict", {vb::arg("X"), vb::starstar("predict_params")}, &predict,
                "The regressor predicts, then `inverse_func` or `inverse_transform` is applied before the\n"
                "prediction is returned.\n\n"
                "predict_params : go to the underlying regressor's predict.\n\n"
                "Returns an array of shape (n_samples,).")
        .method("score", {vb::arg("X"), vb::arg("y"), vb::arg("sample_weight", py::none())}, &score,
                "R^2 of the predictions for X, transformed back into the target's space, against y\n"
                "(the score that scoring=None gives in scikit-learn's searches).")
        .finish();
}
