// velmora.pavo.sliding_neighbor: the windowed nearest-neighbour anomaly estimator
// SlidingNeighbor as the composition library's operator SlidingNeighbor.  Its default
// steps flatten the windows and score them by their distance to the nearest training
// window.
#include "bind/toolkit.hpp"
#include "bind/window_operators.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::sliding_neighbor {
namespace {
py::dict learner_keywords() { return py::dict("n_neighbors"_a = 1, "mode"_a = "efficient"); }
}  // namespace
}  // namespace velmora::sliding_neighbor

PYBIND11_MODULE(sliding_neighbor, m) {
    using namespace velmora::sliding_neighbor;
    // Default steps written out: fifteen lines, the last one 28 spaces.
    vb::define_window_operator(
        m,
        {"SlidingNeighbor",
         10,
         "ProximityScorerAnomalyModel",
         &learner_keywords,
         "NN",
         true,
         {{40, "base_learner=ProximityScorerAnomalyModel("}, {44, "n_neighbors=1, mode=\"efficient\""}, {40, "),"}}});
}
