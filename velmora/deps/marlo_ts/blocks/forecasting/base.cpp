// velmora.deps.marlo_ts.blocks.forecasting.base: the forecaster role of a block.
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

// Builds a role class whose constructor comes from the shared wrapped_init helper; its forecast
// fetches the wrapped model and returns whatever that model's predict gives.
PYBIND11_MODULE(base, m) {
    m.doc() = "Forecaster role of the blocks.";
    vb::ClassBuilder b(m, "ForecasterBase");
    b.doc("Forecaster role: builds the wrapped forecaster; forecast is its predict.");
    vb::wrapped_init(b);
    b.method(
        "forecast", {vb::arg("X", py::none())},
        [](py::object self, py::object X) {
            py::object model = vb::wrapped_model(self);
            // Without X, predict is called with no argument rather than with None; a given X goes
            // through prepared_input first.
            return X.is_none() ? model.attr("predict")() : model.attr("predict")(vb::prepared_input(self, X));
        },
        "Forecasts of the wrapped model (after the training data, or after X).");
    b.finish();
}
