// velmora.deps.zarn.pipeline.execution_types.zarn_lithops_search: the back-end of the path
// search's "serverless_search".  There is no serverless platform here: every task that a
// serverless run would hand to one function activation (one setting of one path,
// cross-validated) runs locally.  With upload_data the data are shipped to joblib process
// workers, as they would be uploaded to the functions (the job count of the environment
// configuration's "TUNING_PARAM" entry, else the run's n_jobs); without it the tasks run
// where the data are, in the calling process.  It is the single-node search in the mode it
// is handed ("random": num_option_per_pipeline settings per path, seeded by random_state;
// "exhaustive": all), with the caller's pipeline_type and pipeline_init_param, and it
// reports the evaluation time of every path's best setting and one activation record per
// task.
#include "bind/search_backends.hpp"
#include "bind/toolkit.hpp"

namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_lithops_search, m) {
    vb::def_search_backend(m, "zarn_lithops_search", vb::search_keywords(vb::SearchKeywords::Serverless),
                           vb::search_with_activations(vb::Workers::IfUploaded),
                           "Searches every path, one local activation per (path, setting): (best pipeline of each\n"
                           "path, its score, number of settings, score standard deviations, evaluation seconds of\n"
                           "each best setting, activation records).",
                           "The same search, putting the six items so far on result_queue after every refitted path.");
}
