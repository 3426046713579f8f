// velmora.deps.zarn.pipeline.execution_types.zarn_ray_search: the back-end of the path
// search's "ray_search".  There is no Ray cluster here: the search runs locally, its
// tasks spread over joblib process workers in place of Ray's (the job count of the
// environment configuration's "TUNING_PARAM" entry, else the run's n_jobs).  It is the
// single-node search in the mode it is handed ("random": num_option_per_pipeline
// settings per path, seeded by random_state; "exhaustive": all), within
// total_execution_time minutes, and it reports what a cluster run reports: the
// evaluation time of every path's best setting and one activation record per task.
#include "bind/search_backends.hpp"
#include "bind/toolkit.hpp"

namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_ray_search, m) {
    vb::def_search_backend(m, "zarn_ray_search", vb::search_keywords(vb::SearchKeywords::Cluster),
                           vb::search_with_activations(vb::Workers::Configured),
                           "Searches every path in local worker processes: (best pipeline of each path, its score,\n"
                           "number of settings, score standard deviations, evaluation seconds of each best setting,\n"
                           "activation records).",
                           "The same search, putting the six items so far on result_queue after every refitted path.");
}
