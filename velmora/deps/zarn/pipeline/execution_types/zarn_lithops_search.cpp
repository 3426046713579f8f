// velmora.deps.zarn.pipeline.execution_types.zarn_lithops_search: the back-end of the path
// search's "serverless_search".  There is no serverless platform here: every task that a
// serverless run would hand to one function activation (one setting of one path,
// cross-validated) runs locally.  With upload_data the data are shipped to joblib process
// workers, as they would be uploaded to the functions (the job count of the environment
// configuration's "TUNING_PARAM" entry, else every processor); without it the tasks run
// where the data are, in the calling process.  It is the single-node search in the mode it
// is handed ("random": num_option_per_pipeline settings per path, seeded by random_state;
// "exhaustive": all), with the caller's pipeline_type and pipeline_init_param, and it
// reports the evaluation time of every path's best setting and one activation record per
// task.
#include "bind/search_backends.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_lithops_search, m) {
    vb::def_search_backend(
        m, "zarn_lithops_search",
        {vb::arg("param_grid", py::none()), vb::arg("num_option_per_pipeline", 10), vb::arg("paths", py::none()),
         vb::arg("cv", 3), vb::arg("scorer", py::none()), vb::arg("max_eval_time_minute", 2), vb::arg("mode", "random"),
         vb::arg("groups", py::none()), vb::arg("cross_val_score", py::none()), vb::arg("evn_config", py::none()),
         vb::arg("upload_data", true), vb::arg("random_state", py::none()), vb::arg("verbosity", "low"),
         vb::arg("pipeline_type", py::none()), vb::arg("pipeline_init_param", py::none())},
        [](py::dict args, py::object queue) {
            args["n_jobs"] = vb::truth(args["upload_data"]) ? vb::configured_workers(args["evn_config"]) : py::int_(1);
            return vb::single_node_search_with_activations(args, queue);
        },
        "Searches every path, one local activation per (path, setting): (best pipeline of each\n"
        "path, its score, number of settings, score standard deviations, evaluation seconds of\n"
        "each best setting, activation records).",
        "The same search, putting the six items so far on result_queue after every refitted path.");
}
