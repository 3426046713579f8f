// velmora.deps.zarn.pipeline.execution_types.hyperband_model_selection: the back-end of
// the path search's "hyperband_search".  It runs locally: for every path, successive
// halving (scikit-learn's HalvingRandomSearchCV, through the single-node search's
// "halving_random" mode) over a sample of num_option_per_pipeline settings of the path's
// grid (seeded by random_state; at most the grid's size): every round keeps the better
// third of the settings and gives them more rows, the last round uses all of them.
#include "bind/search_backends.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(hyperband_model_selection, m) {
    vb::def_search_backend(
        m, "hyperband_search",
        {vb::arg("param_grid", py::none()), vb::arg("paths", py::none()), vb::arg("cv", 3),
         vb::arg("scorer", py::none()), vb::arg("pre_dispatch", "2*n_jobs"), vb::arg("n_jobs", 1),
         vb::arg("num_option_per_pipeline", 10), vb::arg("random_state", py::none()), vb::arg("verbosity", "low")},
        [](py::dict args, py::object queue) {
            args["mode"] = "halving_random";
            return vb::single_node_search(args, queue);
        },
        "Searches every path by successive halving over a sample of num_option_per_pipeline\n"
        "settings: (best pipeline of each path, its score, number of settings evaluated, score\n"
        "standard deviations).",
        "The same search, putting the results so far on result_queue after every path.");
}
