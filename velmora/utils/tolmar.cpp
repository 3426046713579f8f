// velmora.utils.tolmar: the names of the statistical engine's algorithms, as the engine
// forecaster (velmora.tolmar.cadence_models) recognises them.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(tolmar, m) {
    m.doc() = "Names of the statistical engine's forecasting algorithms.";
    // Each attribute's value is a string equal to the attribute's own name, so Forecasters.arimax
    // and the plain string "arimax" compare equal and callers may hold either. The name and its
    // value are written out separately, so renaming an algorithm means changing both halves of its
    // line.
    vb::ClassBuilder(m, "Forecasters")
        .doc("Algorithm names of the statistical-engine forecaster (CadenceModel's `algorithm`).")
        .attr("hw", py::str("hw"))
        .attr("arima", py::str("arima"))
        .attr("arma", py::str("arma"))
        .attr("bats", py::str("bats"))
        .attr("autoforecaster", py::str("autoforecaster"))
        .attr("arimax", py::str("arimax"))
        .attr("arimax_palr", py::str("arimax_palr"))
        .attr("arimax_rsar", py::str("arimax_rsar"))
        .attr("arimax_rar", py::str("arimax_rar"))
        .attr("arimax_dmlr", py::str("arimax_dmlr"))
        .finish();
}
