// velmora.pavo.sliding_eigen: the windowed anomaly estimator SlidingEigen as the
// composition library's operator SlidingEigen.  Its default steps flatten the windows and
// score them by their reconstruction error on principal components.
#include "bind/toolkit.hpp"
#include "bind/window_operators.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::sliding_eigen {
vb::ModuleRef this_module;

namespace {

// RANDOM_STATE is read from the module at every construction.
py::dict learner_keywords() {
    return py::dict("random_state"_a = this_module.get("RANDOM_STATE"), "anomaly_score_option"_a = "reconstruction",
                    "n_components"_a = 0.9);
}

}  // namespace
}  // namespace velmora::sliding_eigen

PYBIND11_MODULE(sliding_eigen, m) {
    using namespace velmora::sliding_eigen;
    this_module.set(m);
    // Default steps written out: seventeen lines each ended by a line feed, and a last line of 28 spaces.
    vb::define_window_operator(m, {"SlidingEigen",
                                   150,
                                   "AnomalyPCA",
                                   &learner_keywords,
                                   "PCA",
                                   false,
                                   {{40, "base_learner=AnomalyPCA(random_state=RANDOM_STATE, "},
                                    {64, "anomaly_score_option='reconstruction',"},
                                    {64, "n_components=0.9),"}},
                                   {{"RANDOM_STATE", py::int_(42)}}});
}
