// velmora.deps.zarn.pipeline.execution_types.evolutionary_model_selection: the back-end
// of the path search's "evolutionary_search".  No evolutionary optimiser is installed
// here, so it runs locally on the single-node search: for every path one population of
// num_option_per_pipeline settings of the path's grid (the run's; 10 unless given), drawn
// at random (seeded by random_state; the whole grid when it is
// smaller), each cross-validated in joblib process workers (n_jobs, pre_dispatch), the
// fittest of each path refitted on all rows.  Settings slower than max_eval_time_minute
// are counted in a warning.
#include "bind/search_backends.hpp"
#include "bind/toolkit.hpp"

namespace vb = velmora::bind;

PYBIND11_MODULE(evolutionary_model_selection, m) {
    vb::def_search_backend(m, "evolutionary_search", vb::search_keywords(vb::SearchKeywords::Evolutionary),
                           vb::search_in_mode("random"),
                           "Searches every path on a population of num_option_per_pipeline settings: (best pipeline\n"
                           "of each path, its mean cross-validation score, number of settings, score standard\n"
                           "deviations).",
                           "The same search, putting the results so far on result_queue after every refitted path.");
}
