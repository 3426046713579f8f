// velmora.deps.zarn.anomaly_detection.cv_scores: cross-validation of anomaly models.
//
// cross_validate_anomaly takes two kinds of folds:
//   - the anomaly splitters of velmora.deps.zarn.anomaly_detection.glitch_seeder, whose
//     folds are (corrupted copy of X, row labels): per fold a clone of the estimator is
//     fitted on the clean X (the splitters turn clean data into labelled test data; the
//     training data stay clean, as a detector is trained on a clean stretch and then
//     meets faults) and the scorer scores the corrupted copy against its labels, one per
//     row (-1 anomalous, 1 normal);
//   - index folds, as scikit-learn's cross_validate takes them (None, a number of folds,
//     a splitter or (train, test) pairs), handed to it with the given settings
//     ("raise-deprecating" is scikit-learn's former name of "raise"; fit_params are its
//     params).  Each fold is checked to be a pair of row-position arrays first, so that
//     any other splitter is refused in words.
// With return_prediction, the fitted models' predictions of their test data are added
// under "prediction", one array per fold.
#include "bind/choices.hpp"
#include "bind/toolkit.hpp"
#include "bind/truth_values.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::cv_scores {
vb::ModuleRef this_module;

namespace {

const char* const kSeeder = "velmora.deps.zarn.anomaly_detection.glitch_seeder";

// The classes whose folds are (corrupted copy, labels); their subclasses (the presets, a
// user's own) too.
const char* const kAnomalySplitters[] = {"AnomalyKFold", "MCARImputationKFold", "TrendOutlier",
                                         "SpreadJolt",   "JitterOutlier",       "FlatLineOutlier"};

const char* const kWhatCvTakes =
    "cross_validate_anomaly takes as cv None, a number of folds, a scikit-learn splitter or (train, test) pairs of "
    "row positions, or an anomaly splitter of velmora.deps.zarn.anomaly_detection.glitch_seeder (AnomalyKFold and "
    "its presets ExtremeOutlier, LocalizedExtremeOutlier, LevelShiftOutlier, DeviationbasedExtremeOutlier, "
    "MCARImputationKFold, TrendOutlier, SpreadJolt, JitterOutlier, FlatLineOutlier), whose folds are (corrupted "
    "copy of X, row labels)";

bool is_anomaly_splitter(py::handle cv) {
    if (cv.is_none() || py::isinstance<py::str>(cv)) return false;
    py::object seeder = vb::import(kSeeder);
    for (const char* name : kAnomalySplitters)
        if (py::isinstance(cv, seeder.attr(name))) return true;
    return false;
}

std::string describe(py::handle v) {
    std::string text = py::repr(v).cast<std::string>();
    if (text.size() > 80) text = text.substr(0, 77) + "...";
    return text;
}

// A splitter by its class, anything else (a list of folds) by its text.
std::string cv_name(py::handle cv) { return vb::hasattr(cv, "split") ? vb::class_name(cv) : describe(cv); }

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ---------------------------------------------------------------- index folds

// Whether `part` reads as a one-dimensional array of row positions or a row mask.
bool row_positions(py::handle part) {
    if (part.is_none() || py::isinstance<py::str>(part)) return false;
    try {
        py::array a = vb::import("numpy").attr("asarray")(part);
        const char kind = a.dtype().kind();
        return a.ndim() == 1 && (kind == 'i' || kind == 'u' || kind == 'b');
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e)) throw;
        return false;
    }
}

// The folds of an index splitter, each checked to be (train, test) row positions.
py::list index_folds(py::object estimator, py::object X, py::object y, py::object groups, py::object cv) {
    py::object checked = vb::import_attr("sklearn.model_selection", "check_cv")(
        cv, y, "classifier"_a = vb::import_attr("sklearn.base", "is_classifier")(estimator));
    py::list folds;
    py::object it = vb::iter_of(checked.attr("split")(X, y, groups)), fold;
    while (vb::next_item(it, fold)) {
        const bool pair = (py::isinstance<py::tuple>(fold) || py::isinstance<py::list>(fold)) && py::len(fold) == 2;
        if (!pair || !row_positions(fold[py::int_(0)]) || !row_positions(fold[py::int_(1)])) {
            std::string what;
            if (pair)
                what = "a pair of " + vb::class_name(fold[py::int_(0)]) + " and " + vb::class_name(fold[py::int_(1)]);
            else
                what = "a single " + vb::class_name(fold);
            vb::raise(vb::exc_ValueError(), "cross_validate_anomaly: fold " + std::to_string(py::len(folds)) + " of " +
                                                cv_name(cv) + " is " + what +
                                                ", not a pair of one-dimensional arrays of row positions (train, "
                                                "test). " + kWhatCvTakes);
        }
        folds.append(fold);
    }
    if (folds.empty())
        vb::raise(vb::exc_ValueError(),
                  "cross_validate_anomaly: cv " + cv_name(cv) + " gives no fold to score. " + kWhatCvTakes);
    return folds;
}

py::object cross_validate_index(py::object estimator, py::object X, py::object y, py::object groups,
                                py::object scoring, py::object cv, py::object n_jobs, py::object verbose,
                                py::object fit_params, py::object pre_dispatch, py::object return_train_score,
                                py::object return_estimator, py::object return_prediction, py::object error_score) {
    const bool predict = vb::truth(return_prediction);
    py::list folds = index_folds(estimator, X, y, groups, cv);
    py::object result = vb::import_attr("sklearn.model_selection", "cross_validate")(
        estimator, X, "y"_a = y, "groups"_a = groups, "scoring"_a = scoring, "cv"_a = folds, "n_jobs"_a = n_jobs,
        "verbose"_a = verbose, "params"_a = fit_params, "pre_dispatch"_a = pre_dispatch,
        "return_train_score"_a = return_train_score,
        "return_estimator"_a = py::bool_(vb::truth(return_estimator) || predict), "return_indices"_a = predict,
        "error_score"_a = error_score);
    if (predict) {
        py::list predictions;
        py::object x = vb::import("numpy").attr("asarray")(X);
        py::list tests = result["indices"]["test"];
        py::list models = result["estimator"];
        for (std::size_t i = 0; i < models.size(); ++i)
            predictions.append(models[i].attr("predict")(x.attr("__getitem__")(tests[i])));
        result["prediction"] = predictions;
        if (!vb::truth(return_estimator)) result.attr("pop")("estimator");
        result.attr("pop")("indices");
    }
    return result;
}

// ---------------------------------------------------------------- anomaly folds

// The corrupted copy as the estimator was fitted: a frame's copy with the frame's
// columns and rows (the injectors hand back arrays).
py::object like_x(py::object copy, py::object X) {
    py::object frame = vb::import_attr("pandas", "DataFrame");
    if (!py::isinstance(X, frame) || py::isinstance(copy, frame)) return copy;
    return frame(copy, "index"_a = X.attr("index"), "columns"_a = X.attr("columns"));
}

// One label per row: the splitters' n x 1 column as a vector.
py::object row_labels(py::object labels) {
    py::array a = vb::import("numpy").attr("asarray")(labels);
    if (a.ndim() == 2 && a.shape(1) == 1) return a.attr("ravel")();
    return a;
}

// One fold: a clone fitted on the clean X, the scorer on the corrupted copy.  Module
// level, so that process workers receive it by reference.
py::object score_fold(py::object estimator, py::object X, py::object y, py::object fit_params, py::object test,
                      py::object labels, py::object scorer, py::object multimetric, py::object keep_estimator,
                      py::object keep_prediction, py::object error_score, py::object fold) {
    py::dict out;
    py::object est = vb::import_attr("sklearn.base", "clone")(estimator);
    py::dict params = fit_params.is_none() ? py::dict() : py::dict(fit_params);
    auto t0 = std::chrono::steady_clock::now();
    double fit_time = 0.0;
    bool fitted = false;
    py::object score;
    try {
        if (y.is_none())
            est.attr("fit")(X, **params);
        else
            est.attr("fit")(X, y, **params);
        fit_time = seconds_since(t0);
        fitted = true;
        t0 = std::chrono::steady_clock::now();
        score = scorer(est, test, labels);
        out["score_time"] = py::float_(seconds_since(t0));
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e) || vb::is_text(error_score, "raise")) throw;
        if (!fitted) fit_time = seconds_since(t0);
        out["score_time"] = py::float_(0.0);
        vb::import_attr("warnings", "warn")(
            py::str("cross_validate_anomaly: fold " + py::str(fold).cast<std::string>() + " failed (" +
                    py::str(e.type().attr("__name__")).cast<std::string>() + ": " + py::str(e.value()).cast<std::string>() +
                    "); its score is error_score (" + py::repr(error_score).cast<std::string>() + ")"),
            vb::import_attr("sklearn.exceptions", "FitFailedWarning"));
        if (vb::truth(multimetric)) {
            py::dict scores;
            for (auto item : py::dict(scorer.attr("_scorers"))) scores[item.first] = error_score;
            score = scores;
        } else {
            score = error_score;
        }
        keep_prediction = py::bool_(false);
    }
    out["fit_time"] = py::float_(fit_time);
    out["score"] = score;
    if (vb::truth(keep_estimator)) out["estimator"] = est;
    if (vb::truth(keep_prediction)) out["prediction"] = est.attr("predict")(test);
    return out;
}

py::object cross_validate_injected(py::object estimator, py::object X, py::object y, py::object groups,
                                   py::object scoring, py::object cv, py::object n_jobs, py::object verbose,
                                   py::object fit_params, py::object pre_dispatch, py::object return_train_score,
                                   py::object return_estimator, py::object return_prediction,
                                   py::object error_score) {
    const std::string splitter = vb::class_name(cv);
    if (vb::truth(return_train_score))
        vb::raise(vb::exc_ValueError(),
                  "cross_validate_anomaly: return_train_score has no meaning with " + splitter +
                      ": the estimator is fitted on the clean X, which holds no labelled anomaly; its folds are "
                      "scored on their corrupted copies only");
    if (scoring.is_none() && !vb::hasattr(estimator, "score"))
        vb::raise(vb::exc_TypeError(),
                  "cross_validate_anomaly needs a scoring for " + vb::class_name(estimator) +
                      ", which has no score method: give scoring, a scorer name such as \"roc_auc\" for a model "
                      "with decision_function (higher for normal rows), or a callable scorer(estimator, X, labels) "
                      "over the corrupted copy and its labels (-1 anomalous, 1 normal)");
    py::object scorer = vb::import_attr("sklearn.metrics", "check_scoring")(estimator, "scoring"_a = scoring);
    const bool multimetric =
        py::isinstance(scorer, vb::import_attr("sklearn.metrics._scorer", "_MultimetricScorer"));
    const bool keep_estimator = vb::truth(return_estimator);
    const bool keep_prediction = vb::truth(return_prediction);

    py::object fold_fn = this_module.get("_score_anomaly_fold");
    py::object delayed = vb::import_attr("sklearn.utils.parallel", "delayed")(fold_fn);
    py::object folds = cv.attr("split")(X, y, groups);
    // One task per fold, made when the workers ask for it (pre_dispatch): a fold's
    // corrupted copy exists only while it is scored.
    auto task = py::cpp_function([=](py::object numbered) -> py::object {
        py::object k = numbered[py::int_(0)], fold = numbered[py::int_(1)];
        const bool pair = (py::isinstance<py::tuple>(fold) || py::isinstance<py::list>(fold)) && py::len(fold) == 2;
        if (!pair)
            vb::raise(vb::exc_ValueError(), "cross_validate_anomaly: fold " + py::str(k).cast<std::string>() + " of " +
                                                splitter + " is a single " + vb::class_name(fold) +
                                                ", not the pair (corrupted copy of X, row labels) its injector "
                                                "(anomaly_generator_fun) is to return");
        return delayed(estimator, X, y, fit_params, like_x(fold[py::int_(0)], X), row_labels(fold[py::int_(1)]),
                       scorer, py::bool_(multimetric), py::bool_(keep_estimator), py::bool_(keep_prediction),
                       error_score, k);
    });
    py::object tasks = vb::import_attr("builtins", "map")(task, vb::import_attr("builtins", "enumerate")(folds));
    py::list outs = vb::import_attr("sklearn.utils.parallel", "Parallel")(
        "n_jobs"_a = n_jobs, "verbose"_a = verbose, "pre_dispatch"_a = pre_dispatch)(tasks);

    if (outs.empty())
        vb::raise(vb::exc_ValueError(), "cross_validate_anomaly: " + splitter + " gives no fold to score on this X");
    py::object np = vb::import("numpy");
    py::list fit_times, score_times, estimators, predictions;
    py::dict per_metric;
    py::list scores;
    for (py::handle o : outs) {
        fit_times.append(o["fit_time"]);
        score_times.append(o["score_time"]);
        if (multimetric) {
            for (auto item : py::dict(o["score"])) {
                py::str key = py::str("test_") + py::str(item.first);
                if (!per_metric.contains(key)) per_metric[key] = py::list();
                per_metric[key].cast<py::list>().append(item.second);
            }
        } else {
            scores.append(o["score"]);
        }
        if (keep_estimator) estimators.append(o["estimator"]);
        if (keep_prediction) predictions.append(o.attr("get")("prediction"));
    }
    py::dict result;
    result["fit_time"] = np.attr("asarray")(fit_times, "dtype"_a = "float64");
    result["score_time"] = np.attr("asarray")(score_times, "dtype"_a = "float64");
    if (multimetric)
        for (auto item : per_metric) result[item.first] = np.attr("asarray")(item.second);
    else
        result["test_score"] = np.attr("asarray")(scores);
    if (keep_estimator) result["estimator"] = estimators;
    if (keep_prediction) result["prediction"] = predictions;
    return result;
}

}  // namespace
}  // namespace velmora::cv_scores

PYBIND11_MODULE(cv_scores, m) {
    using namespace velmora::cv_scores;
    this_module.set(m);
    const py::object none = py::none();
    vb::def(
        m, "cross_validate_anomaly",
        {vb::arg("estimator"), vb::arg("X"), vb::arg("y", none), vb::arg("groups", none), vb::arg("scoring", none),
         vb::arg("cv", none), vb::arg("n_jobs", none), vb::arg("verbose", 0), vb::arg("fit_params", none),
         vb::arg("pre_dispatch", "2*n_jobs"), vb::arg("return_train_score", false), vb::arg("return_estimator", false),
         vb::arg("return_prediction", false), vb::arg("error_score", "raise-deprecating")},
        [](py::object estimator, py::object X, py::object y, py::object groups, py::object scoring, py::object cv,
           py::object n_jobs, py::object verbose, py::object fit_params, py::object pre_dispatch,
           py::object return_train_score, py::object return_estimator, py::object return_prediction,
           py::object error_score) -> py::object {
            if (vb::is_text(error_score, "raise-deprecating")) error_score = py::str("raise");
            // a bool (Python's or numpy's) is no score: True would stand as 1 in the scores
            if (!vb::is_text(error_score, "raise") &&
                (vb::is_bool(error_score) || !py::isinstance(error_score, vb::import_attr("numbers", "Number"))))
                vb::raise(vb::exc_ValueError(),
                          "error_score must be the text 'raise' or a number, got " + describe(error_score));
            auto run = is_anomaly_splitter(cv) ? &cross_validate_injected : &cross_validate_index;
            return run(estimator, X, y, groups, scoring, cv, n_jobs, verbose, fit_params, pre_dispatch,
                       return_train_score, return_estimator, return_prediction, error_score);
        },
        "Cross-validation scores of an anomaly model.  With an anomaly splitter of glitch_seeder as cv\n"
        "(ExtremeOutlier, TrendOutlier, ...), each fold fits a clone of the estimator on the clean X and\n"
        "scores the fold's corrupted copy of X against its row labels (-1 anomalous, 1 normal) with\n"
        "`scoring`; the result holds fit_time, score_time and test_score (test_<name> for several\n"
        "scorers), estimator and prediction when asked for.  Any other cv gives index folds, scored\n"
        "by scikit-learn's cross_validate.");
    vb::def(m, "_score_anomaly_fold",
            {vb::arg("estimator"), vb::arg("X"), vb::arg("y"), vb::arg("fit_params"), vb::arg("test"),
             vb::arg("labels"), vb::arg("scorer"), vb::arg("multimetric"), vb::arg("keep_estimator"),
             vb::arg("keep_prediction"), vb::arg("error_score"), vb::arg("fold")},
            &score_fold, "One fold of cross_validate_anomaly over an anomaly splitter's folds.");
}
