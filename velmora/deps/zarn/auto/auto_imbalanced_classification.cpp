// velmora.deps.zarn.auto.auto_imbalanced_classification: the automatic pipeline for
// classes of very different sizes.  Its default DAG is one stage of classifiers, plain
// and under-sampled; scoring defaults to balanced accuracy, which chance scores at 0.5
// whatever the class sizes.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::auto_imbalanced_classification {
namespace {

// Runs when `automate` finds `stages` set to None, and ignores its argument, so each call builds
// fresh, unfitted estimators. Three steps in one stage make three paths: with cv=3 that is nine
// fits and one refit.
py::object default_stages(py::object) {
    py::object imbalanced =
        vb::import_from("velmora.deps.zarn.classification.sampler_based_imbalanced_classifier", "ImbalancedClassifier");
    py::object tree = vb::import_attr("sklearn.tree", "DecisionTreeClassifier");
    py::object logistic = vb::import_attr("sklearn.linear_model", "LogisticRegression");
    py::object forest = vb::import_attr("sklearn.ensemble", "RandomForestClassifier");
    py::object under = vb::import_attr("imblearn.under_sampling", "RandomUnderSampler");
    py::list stage;
    // Keeps every row and weights classes inversely to their size: with 90 and 10 rows the weights
    // are 100/(2*90) = 0.56 and 100/(2*10) = 5.
    stage.append(py::make_tuple("randomforestclassifier",
                                forest(py::arg("random_state") = 42, py::arg("class_weight") = "balanced")));
    // The sampler sits inside the classifier because a scikit-learn Pipeline step must transform,
    // not resample. Only training rows are thinned, 90 and 10 becoming 10 and 10; test folds keep
    // their real class sizes.
    stage.append(py::make_tuple(
        "randomundersampler_decisiontreeclassifier",
        imbalanced(py::arg("base_sampler") = under(py::arg("random_state") = 42),
                   py::arg("base_model") = tree(py::arg("random_state") = 42, py::arg("max_depth") = 5))));
    // The shared integer seed gives both under-sampled models the same draw from the same training
    // rows.
    stage.append(py::make_tuple(
        "randomundersampler_logisticregression",
        imbalanced(py::arg("base_sampler") = under(py::arg("random_state") = 42),
                   py::arg("base_model") = logistic(py::arg("random_state") = 42, py::arg("max_iter") = 1000))));
    // The outer list matters: `automate` unpacks it into stages, so a bare `stage` would have each
    // (name, estimator) pair taken for a stage.
    py::list stages;
    stages.append(stage);
    return stages;
}

}  // namespace
}  // namespace velmora::auto_imbalanced_classification

PYBIND11_MODULE(auto_imbalanced_classification, m) {
    using namespace velmora::auto_imbalanced_classification;
    vb::ClassBuilder(m, "AutoImbalancedClassification",
                     {vb::import_from("velmora.deps.zarn.auto.base_auto", "ZARNAutoPipeline")})
        .doc(
            "Automatic pipeline for imbalanced classes: a forest with balanced class weights and\n"
            "under-sampled tree and logistic classifiers, scored by balanced accuracy.")
        .init({vb::arg("stages", py::none()), vb::arg("scoring", "balanced_accuracy"), vb::arg("cv", 3)})
        .method("_default_stages", {}, &default_stages,
                "One stage: a balanced forest and two under-sampled classifiers.")
        .finish();
}
