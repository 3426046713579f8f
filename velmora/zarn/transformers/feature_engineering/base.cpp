// velmora.zarn.transformers.feature_engineering.base: the base class of the steps that
// change the targets of a forecasting pipeline.  A pipeline (or the windowed forecaster)
// asks each such step, in reverse order, to carry its predictions back to the scale of
// the series with inverse_transform.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(base, m) {
    vb::ClassBuilder(
        m, "TargetTransformer",
        {vb::import_attr("sklearn.base", "TransformerMixin"), vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc(
            "Base of the transformer steps that change the targets as well as the inputs.\n\n"
            "fit_transform(X, y) and transform(X) return the pair (Xt, yt); inverse_transform(y)\n"
            "maps predictions made on the scale of yt back to the scale of the series.  Subclasses\n"
            "implement inverse_transform.")
        .init({})
        .abstract_method("inverse_transform", {vb::arg("y")},
                         "Predictions on the scale of yt back on the scale of the series.")
        .finish();
}
