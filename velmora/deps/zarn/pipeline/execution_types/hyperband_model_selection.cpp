// velmora.deps.zarn.pipeline.execution_types.hyperband_model_selection: the back-end of
// the path search's "hyperband_search".  It runs locally: for every path, successive
// halving (scikit-learn's HalvingRandomSearchCV, through the single-node search's
// "halving_random" mode) over a sample of num_option_per_pipeline settings of the path's
// grid (seeded by random_state; at most the grid's size): every round keeps the better
// third of the settings and gives them more rows, the last round uses all of them.
#include "bind/search_backends.hpp"
#include "bind/toolkit.hpp"

namespace vb = velmora::bind;

PYBIND11_MODULE(hyperband_model_selection, m) {
    vb::def_search_backend(m, "hyperband_search", vb::search_keywords(vb::SearchKeywords::Sampled),
                           vb::search_in_mode("halving_random"),
                           "Searches every path by successive halving over a sample of num_option_per_pipeline\n"
                           "settings: (best pipeline of each path, its score, number of settings evaluated, score\n"
                           "standard deviations).",
                           "The same search, putting the results so far on result_queue after every path.");
}
