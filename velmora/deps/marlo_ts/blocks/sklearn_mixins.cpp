// velmora.deps.marlo_ts.blocks.sklearn_mixins: the estimator, predictor and transformer
// roles of a block.  A block keeps an instance of its `_WRAPPED_CLASS`, built from the
// block's constructor arguments, in `_wrapped_model`; its parameters are the wrapped
// model's, so scikit-learn's clone and get_params/set_params work on blocks.
#include "bind/block_layer.hpp"
#include "bind/fitted_state.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(sklearn_mixins, m) {
    m.doc() = "Estimator, predictor and transformer roles of the blocks.";
    {
        vb::ClassBuilder b(m, "SKLearnEstimatorMixin", {vb::import_attr("sklearn.base", "BaseEstimator")});
        b.doc("Estimator role: builds the wrapped model, fits it, and exposes its parameters.");
        vb::wrapped_init(b);
        vb::wrapped_params(b);
        vb::wrapped_fit(b);
        b.finish();
    }
    {
        vb::ClassBuilder b(m, "SKLearnPredictorMixin");
        b.doc("Prediction role: predict is the wrapped model's.");
        vb::wrapped_init(b);
        vb::delegate(b, "predict", "Predictions of the wrapped model for X.");
        b.finish();
    }
    {
        vb::ClassBuilder b(m, "SKLearnTransformerMixin");
        b.doc("Transformation role: transform is the wrapped model's.");
        vb::wrapped_init(b);
        vb::delegate(b, "transform", "X transformed by the wrapped model.");
        b.method(
            "fit_transform", {vb::arg("X"), vb::arg("y", py::none())},
            [](py::object self, py::object X, py::object y) {
                self.attr("fit")(X, y);
                return self.attr("transform")(X);
            },
            "Fits the block on X (and y), then transforms X.");
        py::object mixin = b.finish();
        // the role's tags, for the blocks built on it (check_estimator reads them)
        mixin.attr("__sklearn_tags__") =
            vb::transformer_tags_method(mixin, "SKLearnTransformerMixin", m.attr("__name__").cast<std::string>());
    }
}
