// velmora.anomaly_detection.model_selection.fold_planner: synthetic-anomaly
// cross-validation for anomaly pipelines without ground truth.  A pair of an anomaly
// pattern and type becomes one configured splitter of glitch_seeder, its strength the
// smallest candidate of the parameter grid and its run length the largest fraction of the
// holdout's rows; recommend_cv prepares one splitter per catalogue entry that can be.
//
// recommend_cv skips the entries whose preparation raises ValueError (an unsupported
// pair, a holdout too short), and says so on its logger at warning level, so that an
// empty list is never a silent answer.
#include <cmath>
#include <string>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::fold_planner {
// Turns a pattern and type pair into a configured splitter, and a whole catalogue into a list of
// them. The functions share no data except this module reference, through which they look up the
// logger, the parameter grid, the splitter classes and each other by name at call time. Rebinding
// one of those module attributes from Python thus changes what later calls use. recommend checks
// the mode, then the keywords, then prepares the entries one by one, treating ValueError as the
// signal to skip.
vb::ModuleRef this_module;

namespace {

// Builds a new Python list on each call, so no two grid entries share a candidate list.
py::list values(std::initializer_list<py::object> items) {
    py::list out;
    for (const auto& v : items) out.append(v);
    return out;
}

// The order of the candidates is part of the contract: cv_based_on_type takes index 0 of
// anomaly_factor as the smallest and index 2 of n_consecutive as the largest. Keep the lists
// ascending, and keep three fractions wherever a run length is read.
py::object anomaly_parameters() {
    auto i = [](long long v) { return py::object(py::int_(v)); };
    auto f = [](double v) { return py::object(py::float_(v)); };
    py::dict grid;
    // Assigns a fresh one-key entry, replacing whatever the type held before. A second key must
    // therefore be added afterwards by indexing into the grid, as for Jitter and Trend; a second
    // call for the same type would drop the first key.
    auto one = [&](const char* type, const char* key, py::list candidates) {
        py::dict entry;
        entry[key] = candidates;
        grid[type] = entry;
    };
    one("Extreme", "anomaly_factor", values({i(2), i(4), i(5)}));
    one("LocalizedExtreme", "anomaly_factor", values({i(2), i(3)}));
    one("LevelShift", "anomaly_factor", values({i(2), i(3)}));
    one("Deviation", "anomaly_factor", values({i(2), i(3)}));
    one("Jitter", "outlier_factor", values({i(2), i(3)}));
    grid["Jitter"]["n_consecutive"] = values({f(0.07), f(0.09), f(0.1)});
    one("Trend", "anomaly_factor", values({i(2), i(3)}));
    grid["Trend"]["n_consecutive"] = values({f(0.07), f(0.1), f(0.11)});
    one("Variance", "n_consecutive", values({f(0.07), f(0.1), f(0.11)}));
    one("FlatLine", "n_consecutive", values({f(0.07), f(0.09), f(0.1)}));
    return grid;
}

// Both comparisons use Python equality against exact, case-sensitive texts, so "point" does not
// match "Point".
bool is_pair(py::handle fold_type, py::handle anomaly_type, const char* pattern, const char* type) {
    return vb::eq(fold_type, py::str(pattern)) && vb::eq(anomaly_type, py::str(type));
}

// Checks the data, reads the grid, then tries the supported pairs in turn. Both size checks raise
// ValueError, which recommend turns into a skipped entry.
py::object cv_based_on_type(py::object data, py::object fold_type, py::object anomaly_type, py::object n_iteration,
                            py::object random_state, py::object columns_to_ignore, py::object anomaly_size,
                            py::object verbose) {
    // Only the length is tested, so a two-element list passes as well as a tuple.
    if (py::len(data) != 2)
        vb::raise(vb::exc_ValueError(), "Data is expected to be a tuple of length two, containing train and test data.");
    py::object log = this_module.get("tslogger");
    const bool talk = vb::truth(verbose);
    if (talk)
        log.attr("info")(py::str("== Perform ") + py::str(py::int_(n_iteration)) + py::str(" times of ") +
                         py::str(fold_type) + py::str(" cross validation for anomaly type: ") + py::str(anomaly_type) +
                         py::str(" "));
    // Only the holdout, the second element, is measured; the training part is not examined here.
    const long long rows = static_cast<long long>(py::len(data[py::int_(1)]));
    // Nine rows are refused and ten accepted.
    if (rows < 10)
        vb::raise(vb::exc_ValueError(), "To generate anomalous for validation, the holdout data size : (" +
                                            std::to_string(rows) + ") should be more than 9 data points.");
    py::object grid = this_module.get("get_anomaly_parameters")();
    if (talk) log.attr("info")(py::str("\tIgnoring these columns ") + py::str(columns_to_ignore));
    // Rounds up, so a short holdout still gets a run of at least one row: 50 rows at 0.11 give
    // 5.5, hence 6, and 10 rows give 1.1, hence 2. Works only for types whose grid entry has
    // n_consecutive, which is why it is called inside the matching branch and not ahead of it.
    auto run_length = [&](const char* type) {
        const double fraction = vb::to_real(grid[type]["n_consecutive"][py::int_(2)]);
        return py::int_(static_cast<long long>(std::ceil(static_cast<double>(rows) * fraction)));
    };
    // Merges the settings common to all splitters with those of one type; extra is applied last,
    // so it would win on an equal key. The class is found by name on the module, so cls must be
    // one of the names imported at module load.
    auto make = [&](const char* cls, py::dict extra) {
        py::dict kw("n_iteration"_a = n_iteration, "random_state"_a = random_state,
                    "columns_to_ignore"_a = columns_to_ignore, "anomaly_size"_a = anomaly_size);
        for (auto item : extra) kw[item.first] = item.second;
        return this_module.get(cls)(**kw);
    };
    if (is_pair(fold_type, anomaly_type, "Point", "LocalizedExtreme"))
        return make("LocalizedExtremeOutlier",
                    py::dict("anomaly_factor"_a = grid["LocalizedExtreme"]["anomaly_factor"][py::int_(0)]));
    if (is_pair(fold_type, anomaly_type, "Segment", "LevelShift"))
        return make("LevelShiftOutlier", py::dict("anomaly_factor"_a = grid["LevelShift"]["anomaly_factor"][py::int_(0)]));
    // The grid holds no anomaly_factor for Variance, so this splitter is configured by run length
    // alone.
    if (is_pair(fold_type, anomaly_type, "Segment", "Variance"))
        return make("SpreadJolt", py::dict("n_consecutive"_a = run_length("Variance")));
    // Trend is the one pair here that takes both a strength (2, the first candidate) and a run
    // length.
    if (is_pair(fold_type, anomaly_type, "Segment", "Trend"))
        return make("TrendOutlier", py::dict("anomaly_factor"_a = grid["Trend"]["anomaly_factor"][py::int_(0)],
                                             "n_consecutive"_a = run_length("Trend")));
    // Reached when no branch matched. The exception type matters: recommend skips on ValueError,
    // while another type would abort the whole recommendation.
    vb::raise(vb::exc_ValueError(), "Unsupported cross-validation type " + py::str(fold_type).cast<std::string>() + " " +
                                        py::str(anomaly_type).cast<std::string>());
}

// The further keywords of recommend_cv go to every get_cv_based_on_type call beside the
// ones recommend_cv sets itself: one of those, or a name get_cv_based_on_type does not
// take, is refused (TypeError) naming it, before any entry is prepared.
void refuse_keywords(const py::dict& kw) {
    // Must stay in step with the parameters of get_cv_based_on_type. data and verbose are absent
    // because recommend_cv binds them to its own parameters, so they do not arrive in kw.
    static const char* const forwarded[] = {"n_iteration", "random_state", "columns_to_ignore", "anomaly_size"};
    for (auto item : kw) {
        const std::string name = py::str(item.first).cast<std::string>();
        // Tested before the general check so that these two names get their own explanation; let
        // through, they would collide with the keywords recommend passes itself.
        if (name == "fold_type" || name == "anomaly_type")
            vb::raise(vb::exc_TypeError(),
                      "recommend_cv: " + name + " is not taken: recommend_cv prepares one splitter per entry of "
                      "SYNTHESIZED_ANOMALY and takes fold_type and anomaly_type from each (its \"pattern\" and "
                      "\"type\"); for one pair call get_cv_based_on_type(data, fold_type=..., anomaly_type=...)");
        bool known = false;
        for (const char* f : forwarded) known = known || name == f;
        if (!known)
            vb::raise(vb::exc_TypeError(),
                      "recommend_cv got an unexpected keyword argument '" + name +
                          "': its further keyword arguments go to get_cv_based_on_type, which takes n_iteration, "
                          "random_state, columns_to_ignore and anomaly_size");
    }
}

// The result follows catalogue order, without placeholders for skipped entries, so positions need
// not line up with the catalogue. Data that is not of length two fails for every entry, giving an
// empty list and one warning per entry, not an exception.
py::object recommend(py::object data, py::object mode, py::object verbose, py::dict kw) {
    py::list result;
    const bool by_default = vb::eq(mode, py::str("default"));
    if (!by_default) {
        if (vb::eq(mode, py::str("intelligent")))
            vb::raise(vb::exc_NotImplementedError(), "The `intelligent` recommendation mode is not yet implemented.");
        if (!vb::eq(mode, py::str("empirical"))) vb::raise(vb::exc_ValueError(), "Unknown mode: " + py::str(mode).cast<std::string>());
    }
    refuse_keywords(kw);
    py::object prepare = this_module.get("get_cv_based_on_type");
    for (py::handle entry : this_module.get("SYNTHESIZED_ANOMALY")) {
        py::object pattern = entry["pattern"], type = entry["type"];
        try {
            // Only the default mode forwards verbose; in empirical mode the callee's own default,
            // false, applies.
            if (by_default)
                result.append(prepare(data, "fold_type"_a = pattern, "anomaly_type"_a = type, **kw, "verbose"_a = verbose));
            else
                result.append(prepare(data, "fold_type"_a = pattern, "anomaly_type"_a = type, **kw));
        } catch (py::error_already_set& e) {
            // Also matches subclasses of ValueError. Anything else propagates, and the splitters
            // gathered so far are lost.
            if (!e.matches(PyExc_ValueError)) throw;
            this_module.get("tslogger").attr("warning")("Skipping %s %s: %s", pattern, type, py::str(e.value()));
        }
    }
    return result;
}

}  // namespace
}  // namespace velmora::fold_planner

PYBIND11_MODULE(fold_planner, m) {
    using namespace velmora::fold_planner;
    // Must be set before any function below is called, since they reach their collaborators
    // through it.
    this_module.set(m);
    m.attr("math") = py::module_::import("math");
    m.attr("logging") = py::module_::import("logging");
    // These names must be module attributes because make looks the classes up by text.
    for (const char* name : {"DeviationbasedExtremeOutlier", "LocalizedExtremeOutlier", "TrendOutlier", "SpreadJolt",
                             "FlatLineOutlier", "ExtremeOutlier", "JitterOutlier", "LevelShiftOutlier"})
        m.attr(name) = vb::import_from("velmora.deps.zarn.anomaly_detection.glitch_seeder", name);
    m.attr("SYNTHESIZED_ANOMALY") = vb::import_from("velmora.anomaly_detection.estimators.constants", "SYNTHESIZED_ANOMALY");
    m.attr("tslogger") = py::module_::import("logging").attr("getLogger")(m.attr("__name__"));
    vb::def(m, "get_anomaly_parameters", {}, [] { return anomaly_parameters(); },
            "The anomaly parameter grid: candidate values per anomaly type (a new dictionary per call).");
    vb::def(m, "get_cv_based_on_type",
            {vb::arg("data"), vb::arg("fold_type", "Point"), vb::arg("anomaly_type", "Extreme"), vb::arg("n_iteration", 5),
             vb::arg("random_state", py::none()), vb::arg("columns_to_ignore", py::none()), vb::arg("anomaly_size", 0.01),
             vb::arg("verbose", false)},
            &cv_based_on_type,
            "The synthetic-anomaly splitter for a pattern ('Point' or 'Segment') and an anomaly type, for the\n"
            "(training, holdout) pair `data`.");
    vb::def(m, "recommend_cv", {vb::arg("data"), vb::arg("mode", "default"), vb::arg("verbose", false), vb::starstar("kw")},
            &recommend,
            "One splitter per entry of SYNTHESIZED_ANOMALY that can be prepared (mode 'default' or 'empirical').");
}
