// Using the best pipeline: fit, predict, predict_proba, score, the deprecated model
// getter and setter, and refitting the best pipeline of every path.
#include "common.hpp"

namespace velmora::path_sweeper {
namespace {

// Guard that the fit, predict, predict_proba and score calls run before they prepare any data. It
// raises a plain Exception carrying the caller's message while best_estimator is None. The
// attribute itself must exist, because it is read without a default.
void require_best(py::handle self, const char* message) {
    if (self.attr("best_estimator").is_none()) vb::raise(vb::exc_Exception(), message);
}

// Passes X and y through the object's own _specialdatatransforms and unpacks the result as exactly
// two items: X at index 0, y at index 1. Callers that have no targets pass None for y and read
// only index 0.
std::vector<py::object> prepared(py::handle self, py::handle X, py::handle y) {
    return vb::unpack(self.attr("_specialdatatransforms")(X, y), 2);
}

// Fits the current best pipeline in place on the prepared data. The value returned is whatever
// that pipeline's fit returns, not self.
py::object fit(py::object self, py::object X, py::object y, py::object) {
    require_best(self, "fit should be a called only if best_estimator is initialized or generated.");
    auto xy = prepared(self, X, y);
    return self.attr("best_estimator").attr("fit")(xy[0], xy[1]);
}

py::object predict(py::object self, py::object X, py::object kwargs) {
    require_best(self, "Train the model first by calling execute/fit method");
    auto xy = prepared(self, X, py::none());
    // kwargs arrives as a Python dict, so it is borrowed as one and spread into keyword arguments
    // for the pipeline's own predict.
    return self.attr("best_estimator").attr("predict")(xy[0], **py::reinterpret_borrow<py::dict>(kwargs));
}

py::object predict_proba(py::object self, py::object X, py::object) {
    require_best(self, "Train the model first by calling execute/fit method");
    auto xy = prepared(self, X, py::none());
    return self.attr("best_estimator").attr("predict_proba")(xy[0]);
}

// Scores by one of three routes, tried in this order: a callable scoring, a scorer name known to
// scikit-learn, and the pipeline's own score when scoring is None. All three see the prepared X
// and y.
py::object score(py::object self, py::object X, py::object y) {
    require_best(self, "Train the model first by calling execute/fit method");
    auto xy = prepared(self, X, y);
    py::object best = self.attr("best_estimator");
    py::object Callable = vb::import_attr("collections.abc", "Callable");
    // Tested first because a callable is also truthy and would otherwise be looked up as a name.
    // It is called the way scikit-learn calls a scorer: (estimator, X, y).
    if (py::isinstance(self.attr("scoring"), Callable)) return self.attr("scoring")(best, xy[0], xy[1]);
    if (vb::truth(self.attr("scoring"))) {
        py::object metrics = py::module_::import("sklearn.metrics");
        py::object scoring = self.attr("scoring");
        // Checking the name against the list first makes an unknown one end in the Exception below
        // instead of an error from get_scorer. With "r2", for example, get_scorer returns a scorer
        // that is then called on the best pipeline.
        if (vb::contains(metrics.attr("get_scorer_names")(), scoring))
            return metrics.attr("get_scorer")(scoring)(best, xy[0], xy[1]);
        vb::raise(vb::exc_Exception(), "Scoring option is not supported");
    }
    return best.attr("score")(xy[0], xy[1]);
}

py::object set_best_model(py::object self, py::object pipeline) {
    logger().attr("warning")("Deprecated: Instead of this use set_best_estimator method.");
    // A wrong argument type is a TypeError, which ordinary handlers catch.
    if (!py::isinstance(pipeline, this_module.get("Pipeline")))
        vb::raise(vb::exc_TypeError(), "Model type not supported");
    self.attr("best_estimator") = pipeline;
    // The stored score was earned by the previous pipeline, so it is cleared together with the
    // replacement.
    self.attr("best_score") = py::none();
    return py::none();
}

// Refits every pipeline in best_estimators on X and y exactly as given, without the preparation
// that fit and predict apply, and collects the estimators in path order. Skipped paths leave no
// gap, so positions in the result can differ from those in best_estimators.
py::object run_fit_on_all_paths(py::object self, py::object X, py::object y) {
    py::object ests = self.attr("best_estimators");
    if (ests.is_none() || !vb::truth(ests))
        vb::raise(vb::exc_Exception(), "best_estimators not found. Please execute the pipeline.");
    py::list out;
    py::object log = logger();
    log.attr("debug")(py::str(ests));
    for (py::handle pipeline : ests) {
        // A path that the time budget left unevaluated has no pipeline.
        if (pipeline.is_none()) continue;
        py::object steps = pipeline.attr("steps");
        // Checked pipeline by pipeline just before its fit, so pipelines earlier in the list are
        // already refitted when a longer one raises.
        if (py::len(steps) > 1) vb::raise(vb::exc_Exception(), "Pipeline with only one layer supported.");
        pipeline.attr("fit")(X, y);
        for (py::handle step : steps) {
            log.attr("debug")("appending %s", py::str(step));
            // A step is a (name, estimator) pair; index 1 takes the estimator and drops the name.
            out.append(step[py::int_(1)]);
        }
    }
    return out;
}

}  // namespace

// Chains its methods onto a builder owned by the caller and does not call finish(), so the caller
// can go on adding to the same class.
void register_use(vb::ClassBuilder& b) {
    b.method("run_fit_on_all_paths", {vb::arg("X"), vb::arg("y", py::none())}, &run_fit_on_all_paths,
             "Refits the best pipeline of every (single-step) path; their fitted estimators.")
        .method(
            "get_best_model", {},
            [](py::object self) -> py::object {
                logger().attr("warning")("Deprecated: Instead of this use get_best_estimator method.");
                return self.attr("best_estimator");
            },
            "Deprecated: the best pipeline, as get_best_estimator gives it.")
        .method("set_best_model", {vb::arg("pipeline")}, &set_best_model,
                "Deprecated: sets the best pipeline (a Pipeline; TypeError otherwise), as set_best_estimator does.")
        .method("fit", {vb::arg("X"), vb::arg("y", py::none()), vb::starstar("kwargs")}, &fit,
                "Fits the best pipeline; returns what its fit returns.")
        .method("predict", {vb::arg("X"), vb::starstar("kwargs")}, &predict, "The best pipeline's predictions.")
        .method("predict_proba", {vb::arg("X"), vb::starstar("kwargs")}, &predict_proba,
                "The best pipeline's class probabilities.")
        .method("score", {vb::arg("X"), vb::arg("y", py::none())}, &score,
                "The best pipeline's score under the object's scoring.")
        .method(
            "__sklearn_is_fitted__", {},
            [](py::object self) -> py::object {
                // the search's fitted state is its best pipeline's (None before a search)
                py::object best = vb::getattr(self, "best_estimator", py::none());
                // The None test must come first: it short-circuits, so the fitted rule is asked
                // only about a real pipeline. An object that lacks the attribute altogether also
                // answers False.
                return py::bool_(!best.is_none() && vb::fitted_by_sklearn_rule(best));
            },
            "Whether the best pipeline is there and fitted (scikit-learn's check_is_fitted asks it).");
}

}  // namespace velmora::path_sweeper
