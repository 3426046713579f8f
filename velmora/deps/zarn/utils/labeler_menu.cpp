// velmora.deps.zarn.utils.labeler_menu: the classification catalogue.  `get_ac_dag` builds
// the five-stage classification DAG (transformation, scaling, feature preprocessing,
// model-based features, classifier: 6, 7, 18, 19 and 17 steps) and `get_aic_dag` the
// imbalanced-classification DAG (the same four stages, then 5 classifiers and 32
// under-sampler/classifier pairs).  Both look every class and RANDOM_STATE up in the
// module namespace when they build a step, so a rebinding reaches later calls only.  The
// module variables hold one DAG of each, built at import and shared by every importer.
#include <string>
#include <vector>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::labeler_menu {

// Turns tables of rows into DAGs, each a list of stages and each stage a list of (step name,
// estimator object) tuples. A row names a class and how to call it; build resolves that name
// through this_module and constructs the object, and plain_stage does so for a whole table.
// front_stages assembles the stages both DAGs have in common, and get_ac_dag and get_aic_dag add
// their own last stage. The module initialiser must therefore point this_module at the module and
// fill in the classes and RANDOM_STATE before any DAG is built.
vb::ModuleRef this_module;

namespace {

// How a row's constructor is called.
enum class Args { None, Seed, Robust, QuantileUniform, QuantileNormal, Dense, ProbabilitySeed };

// One step of a stage as plain data. Both strings point at literals, so rows can be copied between
// tables freely, and no Python object exists until build runs.
struct Row {
    // First item of the step's tuple. The names of the model-based feature steps and of the
    // sampler pairs are composed from it, so renaming a row renames those too.
    const char* name;
    // Attribute looked up on the module, so it has to match a name in the import list of the
    // initialiser.
    const char* cls;
    Args args;
};

// Whether a support-vector class still takes the `probability` switch: scikit-learn 1.9
// deprecates it (its default becomes the text "deprecated", fitting with it warns that it
// goes in 1.11) for a calibrated wrapper, which is built there instead.
bool takes_probability_switch(py::handle klass) {
    // The signature is read from the class itself rather than from a version number, so whichever
    // class is bound in the module decides the branch.
    py::object params = vb::import("inspect").attr("signature")(klass).attr("parameters");
    py::object p = params.attr("get")("probability");
    // The None test comes first because get returns None for a missing parameter, and None has no
    // default attribute to read. A default of False answers true; the text "deprecated" is no bool
    // and answers false.
    return !p.is_none() && py::isinstance<py::bool_>(p.attr("default"));
}

// Constructs a fresh estimator on each call. Every enumerator of Args has a case that returns, so
// a new enumerator needs its own case here, or its steps would hold None.
py::object build(const char* cls, Args args) {
    py::object klass = this_module.get(cls);
    switch (args) {
        case Args::None: return klass();
        case Args::Seed: return klass(py::arg("random_state") = this_module.get("RANDOM_STATE"));
        // Percentiles, not fractions: the scale is the spread between the 25th and the 75th
        // percentile, so outliers barely move it.
        case Args::Robust: return klass(py::arg("quantile_range") = py::make_tuple(25, 75));
        case Args::QuantileUniform:
            return klass(py::arg("output_distribution") = "uniform",
                         py::arg("random_state") = this_module.get("RANDOM_STATE"));
        case Args::QuantileNormal:
            return klass(py::arg("output_distribution") = "normal",
                         py::arg("random_state") = this_module.get("RANDOM_STATE"));
        case Args::Dense:
            // Dense output; scikit-learn names the switch sparse_output.
            return klass(py::arg("sparse_output") = false);
        case Args::ProbabilitySeed: {
            // Both branches give this seed to the support-vector class itself; the calibration
            // wrapper gets none. In the wrapped form the classifier's own parameters sit one level
            // down, as estimator__C instead of C.
            py::object seed = this_module.get("RANDOM_STATE");
            if (takes_probability_switch(klass))
                return klass(py::arg("probability") = true, py::arg("random_state") = seed);
            // Platt's sigmoid fitted on cross-validated decisions, the classifier refitted on
            // all rows: what the switch did.
            return this_module.get("CalibratedClassifierCV")(klass(py::arg("random_state") = seed),
                                                             py::arg("ensemble") = false);
        }
    }
    return py::none();
}

// Keeps the order of the rows and returns a new list of new objects, so two stages made from the
// same table share no estimator.
py::list plain_stage(const std::vector<Row>& rows) {
    py::list s;
    for (const auto& r : rows) s.append(py::make_tuple(r.name, build(r.cls, r.args)));
    return s;
}

const std::vector<Row> kTransformation = {
    {"skiptransformation", "NoOp", Args::None},
    {"discretizer", "KBinsDiscretizer", Args::None},
    {"powertransformer", "PowerTransformer", Args::None},
    {"onehotencoder", "OneHotEncoder", Args::Dense},
    {"polynomialfeatures", "PolynomialFeatures", Args::None},
    {"normalizer", "Normalizer", Args::None},
};

// The two quantile rows use the same class and differ only in output_distribution, so the step
// name is what tells them apart.
const std::vector<Row> kScaling = {
    {"skipscaling", "NoOp", Args::None},
    {"standardscaler", "StandardScaler", Args::None},
    {"minmaxscaler", "MinMaxScaler", Args::None},
    {"maxabsscaler", "MaxAbsScaler", Args::None},
    {"robustscaler", "RobustScaler", Args::Robust},
    {"quantilescalinguniform", "QuantileTransformer", Args::QuantileUniform},
    {"quantilescalingnormal", "QuantileTransformer", Args::QuantileNormal},
};

// Seed belongs only on classes whose constructor takes random_state. Isomap and SelectKBest, for
// example, do not, and would raise a TypeError when the stage is built.
const std::vector<Row> kPreprocessing = {
    {"skipfeaturepreprocessing", "NoOp", Args::None},
    {"pca", "PCA", Args::Seed},
    {"fastica", "FastICA", Args::Seed},
    {"kernelpca", "KernelPCA", Args::Seed},
    {"selectkbest", "SelectKBest", Args::None},
    {"variancethreshold", "VarianceThreshold", Args::None},
    {"lowvariancefeatureelimination", "LowVarianceFeatureElimination", Args::None},
    {"selectpercentile", "SelectPercentile", Args::None},
    {"rbfsampler", "RBFSampler", Args::Seed},
    {"additivechi2sampler", "AdditiveChi2Sampler", Args::None},
    {"nmf", "NMF", Args::Seed},
    {"nystroem", "Nystroem", Args::Seed},
    {"truncatedsvd", "TruncatedSVD", Args::Seed},
    {"skewedchi2sampler", "SkewedChi2Sampler", Args::Seed},
    {"sparsepca", "SparsePCA", Args::Seed},
    {"isomap", "Isomap", Args::None},
    {"locallylinearembedding", "LocallyLinearEmbedding", Args::Seed},
    {"featureagglomeration", "FeatureAgglomeration", Args::None},
};

// The classifiers of the last stage of the classification DAG.
const std::vector<Row> kClassifiers = {
    {"bernoullinb", "BernoulliNB", Args::None},
    {"multinomialnb", "MultinomialNB", Args::None},
    {"decisiontreeclassifier", "DecisionTreeClassifier", Args::Seed},
    {"extratreesclassifier", "ExtraTreesClassifier", Args::Seed},
    {"randomforestclassifier", "RandomForestClassifier", Args::Seed},
    {"gradientboostingclassifier", "GradientBoostingClassifier", Args::Seed},
    {"kneighborsclassifier", "KNeighborsClassifier", Args::None},
    {"logisticregression", "LogisticRegression", Args::Seed},
    {"xgbclassifier", "XGBClassifier", Args::None},
    {"svc", "SVC", Args::ProbabilitySeed},
    {"mlpclassifier", "MLPClassifier", Args::Seed},
    {"adaboostclassifier", "AdaBoostClassifier", Args::Seed},
    {"gaussiannb", "GaussianNB", Args::None},
    {"quadraticdiscriminantanalysis", "QuadraticDiscriminantAnalysis", Args::None},
    {"gaussianprocessclassifier", "GaussianProcessClassifier", Args::Seed},
    {"baggingclassifier", "BaggingClassifier", Args::Seed},
    {"nusvc", "NuSVC", Args::ProbabilitySeed},
};

// Rows of kClassifiers, by position.
std::vector<Row> classifiers(std::initializer_list<std::size_t> at) {
    // Positions are not range-checked, and they count from 0: {2, 3} picks decisiontreeclassifier
    // and extratreesclassifier. Inserting or moving a row in kClassifiers silently changes what
    // the position lists below select, so they must be updated together.
    std::vector<Row> rows;
    for (std::size_t i : at) rows.push_back(kClassifiers[i]);
    return rows;
}

// Models of the model-based feature steps, named "<name>feature": the classifiers (the
// support-vector ones without probabilities), with KMeans before the nu-SVC.
std::vector<Row> feature_models() {
    std::vector<Row> rows;
    for (const auto& r : kClassifiers) {
        if (r.args == Args::ProbabilitySeed) {
            // Compared as std::string because == on two const char pointers would compare
            // addresses, not text. The tail of the result runs baggingclassifier, kmeancluster,
            // nusvc.
            if (std::string(r.cls) == "NuSVC") rows.push_back({"kmeancluster", "KMeans", Args::Seed});
            // Seed replaces ProbabilitySeed, so these two are built as bare support-vector
            // classifiers, without the switch or the calibration wrapper.
            rows.push_back({r.name, r.cls, Args::Seed});
        } else {
            rows.push_back(r);
        }
    }
    return rows;
}

// The plain classifiers of the imbalanced DAG's last stage and the models of its pairs.
const std::vector<Row> kImbalancedPlain = classifiers({2, 3, 4, 7, 8});
// Selects the decision tree, k-neighbours, logistic regression and XGBoost rows. Like the list
// above it, this is filled during static initialisation, which runs top to bottom within one
// source file, so both must stay below kClassifiers.
const std::vector<Row> kPairModels = classifiers({2, 6, 7, 8});

// The names here become the first half of the pair names. Only the last two samplers draw at
// random and take the seed.
const std::vector<Row> kSamplers = {
    {"allknn", "AllKNN", Args::None},
    {"nearmiss", "NearMiss", Args::None},
    {"editednearestneighbours", "EditedNearestNeighbours", Args::None},
    {"repeatededitednearestneighbours", "RepeatedEditedNearestNeighbours", Args::None},
    {"neighbourhoodcleaningrule", "NeighbourhoodCleaningRule", Args::None},
    {"tomeklinks", "TomekLinks", Args::None},
    {"onesidedselection", "OneSidedSelection", Args::Seed},
    {"randomundersampler", "RandomUnderSampler", Args::Seed},
};

// Stages 1 to 4, shared by both DAGs.
py::list front_stages() {
    py::list stages;
    stages.append(plain_stage(kTransformation));
    stages.append(plain_stage(kScaling));
    stages.append(plain_stage(kPreprocessing));
    py::list features;
    // The skip step holds a bare NoOp, not one wrapped in the feature generator, so choosing it
    // adds no model output to the data.
    features.append(py::make_tuple("skipmodelfeaturegeneration", build("NoOp", Args::None)));
    for (const auto& r : feature_models()) {
        py::object generator = this_module.get("ModelbasedFeatureGenerator");
        // The row's name gains a suffix, so bernoullinb becomes bernoullinbfeature and cannot
        // clash with the classifier step of the last stage. The std::string is needed because two
        // char pointers cannot be added.
        features.append(py::make_tuple(std::string(r.name) + "feature", generator(build(r.cls, r.args))));
    }
    stages.append(features);
    return stages;
}

py::object get_ac_dag() {
    py::list stages = front_stages();
    stages.append(plain_stage(kClassifiers));
    return stages;
}

// Differs from get_ac_dag in the last stage alone, which lists the plain classifiers first and the
// sampler pairs after them.
py::object get_aic_dag() {
    py::list stages = front_stages();
    // Each sampler and each model is built once and shared by every pair that uses it.
    std::vector<py::object> samplers, models;
    for (const auto& r : kSamplers) samplers.push_back(build(r.cls, r.args));
    for (const auto& r : kPairModels) models.push_back(build(r.cls, r.args));
    py::list pairs;
    // Samplers form the outer loop, so all models of one sampler stand together. Pair (i, j) lands
    // at i * 4 + j: tomeklinks (5) with logisticregression (2) is pair 22, named
    // tomeklinks_logisticregression. Both vectors run parallel to their row tables, which is why
    // the same index serves the object and its name.
    for (std::size_t i = 0; i < samplers.size(); ++i)
        for (std::size_t j = 0; j < models.size(); ++j) {
            py::object wrapper = this_module.get("ImbalancedClassifier")(py::arg("base_sampler") = samplers[i],
                                                                         py::arg("base_model") = models[j]);
            pairs.append(py::make_tuple(std::string(kSamplers[i].name) + "_" + kPairModels[j].name, wrapper));
        }
    // Builds its own classifiers, so the decision tree listed here is a different object from the
    // one inside the pairs. With 5 plain steps in front, pair 22 ends up at position 27 of the
    // stage.
    py::list last = plain_stage(kImbalancedPlain);
    for (py::handle p : pairs) last.append(p);
    stages.append(last);
    return stages;
}

}  // namespace
}  // namespace velmora::labeler_menu

PYBIND11_MODULE(labeler_menu, m) {
    using namespace velmora::labeler_menu;
    // Has to precede everything that builds a step, because build reads classes through this
    // reference.
    this_module.set(m);
    const std::pair<const char*, std::vector<const char*>> imports[] = {
        {"sklearn.preprocessing",
         {"PolynomialFeatures", "QuantileTransformer", "MinMaxScaler", "MaxAbsScaler", "StandardScaler", "RobustScaler",
          "KBinsDiscretizer", "PowerTransformer", "OneHotEncoder", "Normalizer"}},
        {"sklearn.decomposition", {"PCA", "FastICA", "KernelPCA", "NMF", "SparsePCA", "TruncatedSVD"}},
        {"sklearn.feature_selection", {"SelectKBest", "SelectPercentile", "VarianceThreshold"}},
        {"sklearn.kernel_approximation", {"RBFSampler", "AdditiveChi2Sampler", "Nystroem", "SkewedChi2Sampler"}},
        {"sklearn.manifold", {"Isomap", "LocallyLinearEmbedding"}},
        {"sklearn.cluster", {"KMeans", "FeatureAgglomeration"}},
        {"sklearn.naive_bayes", {"BernoulliNB", "GaussianNB", "MultinomialNB"}},
        {"sklearn.discriminant_analysis", {"QuadraticDiscriminantAnalysis"}},
        {"sklearn.ensemble",
         {"AdaBoostClassifier", "BaggingClassifier", "ExtraTreesClassifier", "GradientBoostingClassifier",
          "RandomForestClassifier"}},
        {"sklearn.linear_model", {"LogisticRegression"}},
        {"sklearn.gaussian_process", {"GaussianProcessClassifier"}},
        {"sklearn.neighbors", {"KNeighborsClassifier"}},
        {"sklearn.tree", {"DecisionTreeClassifier"}},
        {"sklearn.neural_network", {"MLPClassifier"}},
        {"sklearn.svm", {"SVC", "NuSVC"}},
        {"sklearn.calibration", {"CalibratedClassifierCV"}},
        {"xgboost", {"XGBClassifier"}},
        {"imblearn.under_sampling",
         {"AllKNN", "NearMiss", "EditedNearestNeighbours", "RepeatedEditedNearestNeighbours",
          "NeighbourhoodCleaningRule", "TomekLinks", "OneSidedSelection", "RandomUnderSampler"}},
        {"velmora.deps.zarn.utils.no_op", {"NoOp"}},
        {"velmora.deps.zarn.feature_engineering.model_based_feature_generator", {"ModelbasedFeatureGenerator"}},
        {"velmora.deps.zarn.feature_selection.variance_based_feature_selection", {"LowVarianceFeatureElimination"}},
        {"velmora.deps.zarn.classification.sampler_based_imbalanced_classifier", {"ImbalancedClassifier"}},
        {"velmora.deps.zarn.auto.auto_imbalanced_classification", {"AutoImbalancedClassification"}},
        {"velmora.deps.zarn.auto.base_auto", {"ZARNAutoPipeline"}},
    };
    // Every class becomes a module attribute under its own name. Nothing is caught here, so a
    // library whose import raises, xgboost or imblearn included, stops the whole module from
    // loading.
    for (const auto& [mod, names] : imports)
        for (const char* name : names) m.attr(name) = vb::import_from(mod, name);
    // Must be set before the DAGs below are built, since the seeded rows read it at that moment.
    m.attr("RANDOM_STATE") = 42;
    vb::def(m, "get_ac_dag", {}, &get_ac_dag,
            "A new classification DAG: transformation, scaling, feature preprocessing, model-based features, "
            "classifier.");
    vb::def(m, "get_aic_dag", {}, &get_aic_dag,
            "A new imbalanced-classification DAG: the classification DAG's first four stages, then classifiers "
            "and under-sampler/classifier pairs.");
    // Called through the module attribute, so the definition above has to come first. The two
    // calls run front_stages separately, so the two shared DAGs have no step object in common.
    m.attr("auto_labeler_menu") = m.attr("get_ac_dag")();
    m.attr("auto_imbalanced_labeler_menu") = m.attr("get_aic_dag")();
}
