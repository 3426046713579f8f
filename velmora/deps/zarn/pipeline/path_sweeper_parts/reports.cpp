// Reports of a path search: summary of the search space, the object's text, and the
// share of the best-scoring paths that each step name occurs in.
#include "common.hpp"

namespace velmora::path_sweeper {
namespace {

// The step, path and pipeline counts come from the graph alone. Parameter combinations are counted
// only on request, from the object's own param_grid, and their key is absent from the result
// otherwise.
py::object summary(py::object self, py::object enable_param_grid, py::object is_auto) {
    py::object graph = self.attr("_zarngraph");
    py::object stages = graph.attr("stages");
    py::dict out;
    const std::size_t total_stage = py::len(stages);
    out["total_stage"] = total_stage;
    long long nodes = 0;
    py::object sub_paths = py::int_(1);  // a Python int: the product can be large
    std::size_t index = 0;
    for (py::handle stage : stages) {
        const auto n = static_cast<long long>(py::len(stage));
        nodes += n;
        // Every stage but the last counts one choice more than it has steps: stages of 2, 3 and 2
        // steps give 3 * 4 * 2 = 24.
        sub_paths = sub_paths * py::int_(index + 1 < total_stage ? n + 1 : n);
        ++index;
    }
    out["total_nodes"] = nodes;
    out["total_paths"] = py::len(graph.attr("paths"));
    out["total_pipelines"] = vb::truth(is_auto) ? sub_paths : py::object(py::int_(py::len(graph.attr("paths"))));
    if (!vb::truth(enable_param_grid)) return out;
    py::object total = py::int_(0);
    py::object grid = self.attr("param_grid");
    // With a None or empty grid the total reported below stays 0, not the number of paths.
    if (vb::truth(grid)) {
        py::object gen = vb::import_from("velmora.deps.zarn.utils.glitch_seeder", "gen_pipeline_and_grid");
        auto pair = vb::unpack(gen(self.attr("paths"), grid), 2);
        for (py::handle g : pair[1]) {
            // A pipeline without parameters to vary still counts as one candidate.
            if (py::len(g) == 0) {
                total = total + py::int_(1);
                continue;
            }
            py::object product = py::int_(1);
            for (py::handle key : g) {
                const std::size_t n = py::len(g[key]);
                // A key with no values is passed over, since a factor of 0 would wipe out the
                // whole product: lengths 3, 0 and 2 give 6.
                if (n > 0) product = product * py::int_(n);
            }
            total = total + product;
        }
    }
    out["total_pipelines_with_parameter_instantaneous"] = total;
    return out;
}

// Reads each attribute from the object, so all of them, the best estimator and score included,
// must exist before the object can be printed.
py::object to_str(py::object self) {
    std::string s = py::str(py::type::of(self).attr("__name__")).cast<std::string>();
    auto part = [&](const char* label, py::handle value) { s += label + py::str(value).cast<std::string>(); };
    part("(Pipeline Id=", self.attr("pipeline_id"));
    part(", Stages=", self.attr("stages"));
    part(", Id Column=", self.attr("id_column"));
    part(", Time Column=", self.attr("time_column"));
    part(", Label Column=", self.attr("label_column"));
    part(", Label Prefix=", self.attr("label_prefix"));
    part(", Cross Validation=", self.attr("cv"));
    part(", Scoring=", self.attr("scoring"));
    part(", Best Estimator=", self.attr("best_estimator"));
    part(", Best Score=", self.attr("best_score"));
    return py::str(s + ")");
}

// Finds the score that the top_k-th best path reached, then counts step names over the paths at or
// above it. Leaving early for top_k of 0 or less also keeps the final division from dividing by
// zero.
py::object result_analysis(py::object self, py::object top_k) {
    if (vb::le(top_k, py::int_(0))) return py::list();
    py::object np = this_module.get("np");
    py::object scores = self.attr("best_scores");
    py::list kept;
    // NaN fails this comparison, so paths without a usable score do not shift the threshold.
    for (py::handle s : scores)
        if (vb::ge(np.attr("abs")(s), py::int_(0))) kept.append(s);
    py::dict result;
    if (py::len(kept) == 0) return result;
    py::object sorted = np.attr("sort")(kept);
    py::object threshold = sorted[py::int_(0)];
    // The sort is ascending, so index -top_k is the top_k-th best: 0.7, 0.8, 0.9 with top_k 2 give
    // 0.8. With top_k scores or fewer, the lowest one stays the threshold.
    if (vb::gt(py::int_(py::len(kept)), top_k)) threshold = sorted[py::int_(0) - top_k];
    const std::size_t n_paths = py::len(self.attr("_zarngraph").attr("paths"));
    py::list paths(self.attr("_zarngraph").attr("paths"));
    for (std::size_t i = 0; i < n_paths; ++i) {
        // Scores and paths are matched by position, so both must keep the same order. A NaN score
        // fails here too, and paths tied with the threshold all pass.
        if (!vb::ge(scores[py::int_(i)], threshold)) continue;
        for (py::handle step : paths[i]) {
            py::object name = step[py::int_(0)];
            result[name] =
                result.contains(name) ? py::object(py::object(result[name]) + py::int_(1)) : py::object(py::int_(1));
        }
    }
    py::dict out;
    // The divisor is top_k even when fewer paths were counted: a step in 3 paths with top_k 5 gets
    // 0.6.
    for (auto item : result) out[item.first] = item.second / (top_k * py::float_(1.0));
    return out;
}

}  // namespace

// __repr__ looks __str__ up on the object, so a subclass that overrides __str__ changes both.
void register_reports(vb::ClassBuilder& b) {
    b.method("summary", {vb::arg("enable_param_grid", false), vb::arg("is_auto", false)}, &summary,
             "Sizes of the search space: stages, steps, paths, pipelines (and parameter combinations).")
        .method("pipeline_graph_result_analysis", {vb::arg("top_k", 5)}, &result_analysis,
                "For each step name, the number of best-scoring paths (top_k) holding it divided by top_k.")
        .method("__str__", {}, &to_str)
        .method("__repr__", {}, [](py::object self) -> py::object { return self.attr("__str__")(); });
}

}  // namespace velmora::path_sweeper
