// velmora.deps.zarn.pipeline.execution_types.bayesian_model_selection: the back-end of
// the path search's "bayesian_search".  No Bayesian optimiser is installed here, so it
// runs locally on the single-node search: for every path a sample of
// num_option_per_pipeline settings of the path's grid (seeded by random_state; the whole
// grid when it is smaller), each cross-validated in joblib process workers (n_jobs,
// pre_dispatch), the best of each path refitted on all rows.  Settings slower than
// max_eval_time_minute are counted in a warning.
#include "bind/search_backends.hpp"
#include "bind/toolkit.hpp"

namespace vb = velmora::bind;

PYBIND11_MODULE(bayesian_model_selection, m) {
    vb::def_search_backend(
        m, "bayesian_search", vb::search_keywords(vb::SearchKeywords::Bayesian), vb::search_in_mode("random"),
        "Searches every path on a sample of num_option_per_pipeline settings: (best pipeline of\n"
        "each path, its mean cross-validation score, number of settings, score standard deviations).",
        "The same search, putting the results so far on result_queue after every refitted path.");
}
