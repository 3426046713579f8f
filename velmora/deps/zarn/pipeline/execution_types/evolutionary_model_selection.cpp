// velmora.deps.zarn.pipeline.execution_types.evolutionary_model_selection: the back-end
// of the path search's "evolutionary_search".  No evolutionary optimiser is installed
// here, so it runs locally on the single-node search: for every path one population of
// num_option_per_pipeline settings of the path's grid (10 unless given; the path search
// hands over none), drawn at random (seeded by random_state; the whole grid when it is
// smaller), each cross-validated in joblib process workers (n_jobs, pre_dispatch), the
// fittest of each path refitted on all rows.  Settings slower than max_eval_time_minute
// are counted in a warning.
#include "bind/search_backends.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(evolutionary_model_selection, m) {
    vb::def_search_backend(
        m, "evolutionary_search",
        {vb::arg("param_grid", py::none()), vb::arg("paths", py::none()), vb::arg("cv", 3),
         vb::arg("scorer", py::none()), vb::arg("pre_dispatch", "2*n_jobs"), vb::arg("n_jobs", 1),
         vb::arg("max_eval_time_minute", 2), vb::arg("random_state", py::none()), vb::arg("verbosity", "low"),
         vb::arg("num_option_per_pipeline", 10)},
        [](py::dict args, py::object queue) {
            args["mode"] = "random";
            return vb::single_node_search(args, queue);
        },
        "Searches every path on a population of num_option_per_pipeline settings: (best pipeline\n"
        "of each path, its mean cross-validation score, number of settings, score standard\n"
        "deviations).",
        "The same search, putting the results so far on result_queue after every refitted path.");
}
