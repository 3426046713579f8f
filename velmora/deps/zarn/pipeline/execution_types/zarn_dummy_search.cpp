// velmora.deps.zarn.pipeline.execution_types.zarn_dummy_search: the back-end of the path
// search's "dummy_search", a stand-in for a cluster back-end that distributes nothing:
// the single-node search runs its tasks one after another in the calling process (n_jobs
// does not apply: nothing is distributed), in
// the mode it is handed ("random": num_option_per_pipeline settings per path, seeded by
// random_state; "exhaustive": all), within total_execution_time minutes, and reports
// what a cluster run reports: the evaluation time of every path's best setting and one
// activation record per task.
#include "bind/search_backends.hpp"
#include "bind/toolkit.hpp"

namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_dummy_search, m) {
    vb::def_search_backend(m, "zarn_dummy_search", vb::search_keywords(vb::SearchKeywords::Cluster),
                           vb::search_with_activations(vb::Workers::InProcess),
                           "Searches every path in this process: (best pipeline of each path, its score, number of\n"
                           "settings, score standard deviations, evaluation seconds of each best setting, activation\n"
                           "records).",
                           "The same search, putting the six items so far on result_queue after every refitted path.");
}
