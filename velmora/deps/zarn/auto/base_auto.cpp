// velmora.deps.zarn.auto.base_auto: the automatic pipeline, a small exhaustive search over
// an estimator DAG.  `automate(X, y)` cross-validates every path of `stages` (one step
// of each stage, made into a scikit-learn Pipeline of clones) with `cv` and `scoring`,
// refits the best on all rows and returns (best pipeline, its mean score).  Subclasses
// supply a default DAG through `_default_stages()`.
#include <limits>

#include "bind/numpy.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::base_auto {
namespace {

// Tries the product of the stage sizes: stages of 2 and 3 steps with cv=3 give 6 paths, 18 fits
// and one refit.
py::object automate(py::object self, py::object X, py::object y) {
    py::object stages = self.attr("stages");
    // The default DAG stays in a local variable, so the `stages` setting itself remains None.
    if (stages.is_none()) stages = self.attr("_default_stages")();
    py::object Pipeline = vb::import_attr("sklearn.pipeline", "Pipeline");
    py::object cross_val_score = vb::import_attr("sklearn.model_selection", "cross_val_score");
    // A fold scored nan is left out of the mean: 0.8, nan, 0.6 gives 0.7.
    py::object mean = vb::import_attr("numpy", "nanmean");
    py::object best, best_score = py::none();
    // Starts below any finite score, since scorings such as neg_mean_squared_error are never above
    // zero.
    double top = -std::numeric_limits<double>::infinity();
    // An empty stage makes the product empty, which ends in the ValueError below.
    py::object it = vb::iter_of(vb::import_attr("itertools", "product")(*stages));
    py::object path;
    while (vb::next_item(it, path)) {
        py::list steps;
        for (py::handle step : path) {
            auto pair = vb::unpack(step, 2);
            // One step object can occur in several paths; cloning keeps the final refit from
            // fitting the caller's own objects.
            steps.append(py::make_tuple(pair[0], vb::clone_step(pair[1])));
        }
        py::object pipe = Pipeline(steps);
        // Fits clones of `pipe`, so `pipe` itself is still unfitted afterwards and the winner
        // needs the refit below.
        py::object scores =
            cross_val_score(pipe, X, y, py::arg("cv") = self.attr("cv"), py::arg("scoring") = self.attr("scoring"));
        double score = vb::to_real(mean(scores));
        // Strictly greater: on a tie the earlier path stays, and a nan mean compares false and
        // cannot win.
        if (score > top) top = score, best = pipe, best_score = vb::host_float(score);
    }
    // `best` is a null handle, not None, until some path wins.
    if (!best) vb::raise(vb::exc_ValueError(), "automate found no path with a finite score.");
    // The refit comes before the attributes are set, so if it throws, the results of an earlier
    // search stay in place.
    best.attr("fit")(X, y);
    self.attr("best_estimator_") = best;
    self.attr("best_score_") = best_score;
    return py::make_tuple(best, best_score);
}

}  // namespace
}  // namespace velmora::base_auto

PYBIND11_MODULE(base_auto, m) {
    using namespace velmora::base_auto;
    vb::ClassBuilder(m, "ZARNAutoPipeline", {vb::import_attr("sklearn.base", "BaseEstimator")})
        .doc(
            "Exhaustive search over an estimator DAG: automate(X, y) returns the best refitted\n"
            "pipeline and its mean cross-validated score.\n\n"
            "stages : the DAG (None: the class's default DAG); scoring : scikit-learn scoring;\n"
            "cv : fold count, splitter or list of (train, test) pairs.")
        .init({vb::arg("stages", py::none()), vb::arg("scoring", py::none()), vb::arg("cv", 3)})
        .abstract_method("_default_stages", {}, "The DAG searched when `stages` is None.")
        .method("automate", {vb::arg("X"), vb::arg("y")}, &automate,
                "Cross-validates every path; returns (best pipeline refitted on all rows, its score).")
        .method(
            "predict", {vb::arg("X")},
            [](py::object self, py::object X) -> py::object {
                // `automate` sets this attribute only once its refit has succeeded, so its
                // presence means there is a fitted pipeline to use.
                if (!vb::hasattr(self, "best_estimator_"))
                    vb::raise(vb::exc_ValueError(), "Call automate before predict.");
                return self.attr("best_estimator_").attr("predict")(X);
            },
            "Predictions of the pipeline chosen by automate.")
        .finish();
}
