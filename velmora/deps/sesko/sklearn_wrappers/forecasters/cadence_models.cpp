// velmora.deps.sesko.sklearn_wrappers.forecasters.cadence_models: the library's scikit-learn
// style engine forecaster, CadenceModel: the engine forecaster of velmora.tolmar.cadence_models
// under the library's own class.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(cadence_models, m) {
    vb::ClassBuilder(m, "CadenceModel", {vb::import_attr("velmora.tolmar.cadence_models", "CadenceModel")})
        .doc("Engine forecaster (Holt-Winters, ARIMA, BATS and relatives) of the time-series library.")
        .finish();
}
