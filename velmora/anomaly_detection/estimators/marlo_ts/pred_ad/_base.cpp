// velmora.anomaly_detection.estimators.marlo_ts.pred_ad._base: the base of the
// prediction-based preset pipelines, the anomaly pipeline PredAD (a regressor forecasts
// the next row from the window before it; the forecast error is the score).
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(_base, m) {
    vb::ClassBuilder(m, "Base",
                     {vb::import_attr("velmora.deps.zarn.time_series.pipeline._anomaly_pipelines", "PredAD")})
        .doc("Prediction-based anomaly pipeline: the base of the prediction presets.")
        .finish();
}
