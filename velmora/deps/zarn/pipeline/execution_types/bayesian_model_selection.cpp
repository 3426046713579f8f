// velmora.deps.zarn.pipeline.execution_types.bayesian_model_selection: the back-end of
// the path search's "bayesian_search".  No Bayesian optimiser is installed here, so it
// runs locally on the single-node search: for every path a sample of
// num_option_per_pipeline settings of the path's grid (seeded by random_state; the whole
// grid when it is smaller), each cross-validated in joblib process workers (n_jobs,
// pre_dispatch), the best of each path refitted on all rows.  Settings slower than
// max_eval_time_minute are counted in a warning.
#include "bind/search_backends.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(bayesian_model_selection, m) {
    vb::def_search_backend(
        m, "bayesian_search",
        {vb::arg("param_grid", py::none()), vb::arg("paths", py::none()), vb::arg("cv", 3),
         vb::arg("scorer", py::none()), vb::arg("pre_dispatch", "2*n_jobs"), vb::arg("n_jobs", 1),
         vb::arg("num_option_per_pipeline", 10), vb::arg("max_eval_time_minute", 2),
         vb::arg("random_state", py::none()), vb::arg("verbosity", "low")},
        [](py::dict args, py::object queue) {
            args["mode"] = "random";
            return vb::single_node_search(args, queue);
        },
        "Searches every path on a sample of num_option_per_pipeline settings: (best pipeline of\n"
        "each path, its mean cross-validation score, number of settings, score standard deviations).",
        "The same search, putting the results so far on result_queue after every refitted path.");
}
