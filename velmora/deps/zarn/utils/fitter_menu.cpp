// velmora.deps.zarn.utils.fitter_menu: the regression catalogue.  Twelve builders, each
// returning a new estimator DAG (a list of stages, each a list of (name, estimator)
// pairs; every path through the stages is one pipeline), and twelve module variables
// holding one DAG of each, built at import and shared by every importer.
//
// Step names are the estimator's class name in lower case; "skip..." steps hold a NoOp
// (the model-feature stage's is "SkipModelFeatureGeneration"); "...feature" steps hold a
// ModelbasedFeatureGenerator around a new model; "mo" names a MultiOutputRegressor (and,
// in the five-stage chain DAG, a RegressorChain), "rc" a RegressorChain of the two-stage
// chain DAG.  Estimator classes are module globals read when a builder runs.  The two
// lightgbm builders import LGBMRegressor on every call; their module variables are None
// when building them raises.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::fitter_menu {

// Builds nested Python lists of named estimators that describe regression pipelines, and keeps a
// ready-made set of them as module attributes. The builders create estimators through make, which
// looks a class up by name in this_module, and nest the results with step, stage and dag; on the
// way a model may be wrapped in a feature generator, a per-output regressor or a chain. The
// builders cache nothing, so two calls share no estimator and no list. Because they depend on
// module state, the initialiser sets this_module and binds the classes before it registers the
// builders and runs them.
vb::ModuleRef this_module;

namespace {

// Forwards positional and keyword arguments to the class unchanged. The name has to be one that
// the module initialiser binds; LGBMRegressor is not among them and takes its own route through
// lgbm_class.
template <class... A>
py::object make(const char* cls, A&&... args) {
    return this_module.get(cls)(std::forward<A>(args)...);
}

// A fixed random_state makes repeated fits on the same data comparable. Classes that take no such
// argument, such as KNeighborsRegressor and LinearRegression, have to go through make instead.
py::object seeded(const char* cls, int seed) { return make(cls, py::arg("random_state") = seed); }

// The name is also the prefix of parameter grid keys of the form step__parameter, which are split
// at the first double underscore, so a step name must not contain one itself.
py::tuple step(const std::string& name, py::object estimator) { return py::make_tuple(name, std::move(estimator)); }

py::list stage(std::initializer_list<py::tuple> steps) {
    py::list s;
    for (const auto& t : steps) s.append(t);
    return s;
}

// The order of the stages is the order of the steps in a pipeline, and a path takes one step from
// each stage. The number of paths is therefore the product of the stage sizes.
py::list dag(std::initializer_list<py::list> stages) {
    py::list d;
    for (const auto& s : stages) d.append(s);
    return d;
}

py::object noop() { return make("NoOp"); }
// The model goes in as the generator's first positional argument, so it produces features for the
// next stage and is not the final regressor.
py::object feature(py::object model) { return make("ModelbasedFeatureGenerator", std::move(model)); }
// n_jobs goes to the wrapper, not to the regressor inside it. The wrapper fits one copy of the
// regressor per target, so three targets mean three independent fits.
py::object mo(py::object regressor, py::object n_jobs) {
    return make("MultiOutputRegressor", std::move(regressor), py::arg("n_jobs") = std::move(n_jobs));
}
// A chain fits one model per target in sequence, each also seeing the targets before it: with 10
// features and 3 targets, the third model has 12 inputs. Hence there is no n_jobs here, unlike mo.
py::object rc(py::object regressor) { return make("RegressorChain", std::move(regressor)); }
// Lets the plain five-stage DAG use the same templates as the wrapped ones.
py::object identity(py::object e) { return e; }

// ------------------------------------------------------------ five-stage DAGs

// Stages 1 to 4 of the five-stage DAGs, in order.
std::vector<py::list> tiny_front() {
    // The stages hold 2, 3, 2 and 7 steps, which makes 84 front halves; with the four final
    // regressors a five-stage DAG has 336 paths. The "feature" suffix keeps a name such as
    // gradientboostingregressorfeature apart from the final gradientboostingregressor, which can
    // stand on the same path; with equal names both would match the same grid keys.
    return {
        stage({step("skiptransformation", noop()), step("polynomialfeatures", make("PolynomialFeatures"))}),
        stage({step("skipscaling", noop()), step("standardscaler", make("StandardScaler")),
               step("minmaxscaler", make("MinMaxScaler"))}),
        stage({step("skipfeaturepreprocessing", noop()), step("pca", seeded("PCA", 42))}),
        stage({step("SkipModelFeatureGeneration", noop()), step("lassolarsfeature", feature(seeded("LassoLars", 42))),
               step("kneighborsregressorfeature", feature(make("KNeighborsRegressor"))),
               step("decisiontreeregressorfeature", feature(seeded("DecisionTreeRegressor", 42))),
               step("gradientboostingregressorfeature", feature(seeded("GradientBoostingRegressor", 42))),
               step("baggingregressorfeature", feature(seeded("BaggingRegressor", 42))),
               step("randomforestregressorfeature", feature(seeded("RandomForestRegressor", 42)))})};
}

// The four final regressors, each passed through `wrap`, named with `prefix`.
template <class Wrap>
py::list tiny_estimators(const char* prefix, Wrap wrap) {
    // The prefix becomes part of the step name, so grid keys change with it:
    // xgbregressor__max_depth fits the plain DAG only, since the wrapped step is called
    // moxgbregressor.
    const std::string p(prefix);
    py::list s;
    s.append(step(p + "linearregression", wrap(make("LinearRegression"))));
    s.append(step(p + "gradientboostingregressor", wrap(seeded("GradientBoostingRegressor", 42))));
    s.append(step(p + "extratreesregressor", wrap(seeded("ExtraTreesRegressor", 42))));
    s.append(step(p + "xgbregressor", wrap(seeded("XGBRegressor", 42))));
    return s;
}

template <class Wrap>
py::object five_stage(const char* prefix, Wrap wrap) {
    py::list d;
    // tiny_front builds new lists on each call, so the front stages are not shared between the
    // five-stage DAGs.
    for (auto& s : tiny_front()) d.append(s);
    d.append(tiny_estimators(prefix, wrap));
    return d;
}

py::object get_tiny_dag() { return five_stage("", identity); }
py::object get_multi_output_tiny_dag(py::object n_jobs) {
    // Capturing n_jobs by reference is enough because wrap runs only inside this call and is not
    // stored.
    return five_stage("mo", [&](py::object e) { return mo(e, n_jobs); });
}
// The steps carry the prefix "mo" although rc wraps them, so their names equal those of the
// multi-output DAG; the flat chain DAG uses "rc" instead.
py::object get_regression_chain_tiny_dag() { return five_stage("mo", rc); }

// ------------------------------------------------------------ flat and MIMO DAGs

py::list scaler_set() { return stage({step("skipscaling", noop()), step("minmaxscaler", make("MinMaxScaler"))}); }

// Spells out the settings instead of relying on the library's defaults, so this model differs from
// seeded("XGBRegressor", ...): trees are 3 deep and the learning rate is 0.1. Inside mo, n_jobs =
// 1 keeps each model on one thread and leaves the parallel work to the wrapper.
py::object flat_xgb() {
    py::dict kw;
    kw["random_state"] = 0;
    kw["objective"] = "reg:squarederror";
    kw["base_score"] = 0.5;
    kw["booster"] = "gbtree";
    kw["colsample_bylevel"] = 1;
    kw["colsample_bynode"] = 1;
    kw["colsample_bytree"] = 1;
    kw["gamma"] = 0;
    kw["learning_rate"] = 0.1;
    kw["max_delta_step"] = 0;
    kw["max_depth"] = 3;
    kw["min_child_weight"] = 1;
    kw["reg_alpha"] = 0;
    kw["reg_lambda"] = 1;
    kw["scale_pos_weight"] = 1;
    kw["subsample"] = 1;
    kw["n_jobs"] = 1;
    return this_module.get("XGBRegressor")(**kw);
}

// With early_stopping, part of the training data is held out, and training ends once the score on
// it stops improving by at least tol, or after 1000 passes at the latest.
py::object flat_sgd() {
    return make("SGDRegressor", py::arg("random_state") = 0, py::arg("tol") = 0.001, py::arg("max_iter") = 1000,
                py::arg("early_stopping") = true);
}

// Two scaler choices times five regressors give 10 paths. GradientBoostingRegressor and
// SGDRegressor accept one target column only, so this DAG suits a single output.
py::object get_flat_dag() {
    return dag({scaler_set(), stage({step("linearregression", make("LinearRegression")),
                                     step("gradientboostingregressor", seeded("GradientBoostingRegressor", 0)),
                                     step("kneighborsregressor", make("KNeighborsRegressor")),
                                     step("sgdregressor", flat_sgd()), step("xgbregressor", flat_xgb())})});
}

// The wrappers add support for several targets to regressors that lack it. All three receive the
// caller's n_jobs, while the linear and XGBoost models inside are held to one job; 2 x 3 = 6
// paths.
py::object get_multi_output_flat_dag(py::object n_jobs) {
    return dag(
        {scaler_set(),
         stage({step("molinearregression", mo(make("LinearRegression", py::arg("n_jobs") = 1), n_jobs)),
                step("mosgdregressor", mo(flat_sgd(), n_jobs)), step("moxgbregressor", mo(flat_xgb(), n_jobs))})});
}

// The seeded regressors use 42 and the XGBoost model keeps its library defaults, so they are not
// the flat_xgb and seed 0 models of the other flat DAGs.
py::object get_regression_chain_flat_dag() {
    return dag({scaler_set(), stage({step("rclinearregression", rc(make("LinearRegression"))),
                                     step("rcgradientboostingregressor", rc(seeded("GradientBoostingRegressor", 42))),
                                     step("rcxgbregressor", rc(seeded("XGBRegressor", 42)))})});
}

// These three regressors accept a two-dimensional target themselves, so one model learns all
// outputs together and no wrapper is needed.
py::object get_MIMO_flat_dag() {
    return dag({scaler_set(), stage({step("linearregression", make("LinearRegression")),
                                     step("kneighborsregressor", make("KNeighborsRegressor")),
                                     step("extratreesregressor", seeded("ExtraTreesRegressor", 42))})});
}

// Seventeen regressors; "lassolars" stands twice, each with its own object.
py::object get_MIMO_complete_flat_dag() {
    // Two scaler choices times seventeen regressors give 34 paths.
    return dag({scaler_set(), stage({step("linearregression", make("LinearRegression")),
                                     step("kneighborsregressor", make("KNeighborsRegressor")),
                                     step("extratreesregressor", seeded("ExtraTreesRegressor", 42)),
                                     step("ridge", seeded("Ridge", 42)), step("lasso", seeded("Lasso", 42)),
                                     step("elasticnet", make("ElasticNet")), step("lassolars", seeded("LassoLars", 42)),
                                     step("orthogonalmatchingpursuit", make("OrthogonalMatchingPursuit")),
                                     step("lassolars", seeded("LassoLars", 42)),
                                     step("decisiontreeregressor", seeded("DecisionTreeRegressor", 42)),
                                     step("mlpregressor", seeded("MLPRegressor", 42)),
                                     step("baggingregressor", seeded("BaggingRegressor", 42)),
                                     step("randomforestregressor", seeded("RandomForestRegressor", 42)),
                                     step("plsregression", make("PLSRegression")),
                                     step("gaussianprocessregressor", seeded("GaussianProcessRegressor", 42)),
                                     step("kernelridge", make("KernelRidge")),
                                     step("ransacregressor", seeded("RANSACRegressor", 42))})});
}

// ------------------------------------------------------------ single-model DAGs

// Imported on every call (ImportError without lightgbm), never kept in the module.
py::object lgbm_class() { return vb::import_from("lightgbm", "LGBMRegressor"); }

// One stage of one step gives a single path, with no scaling in front of the model.
py::object get_xgb_dag() { return dag({stage({step("xgbregressor", seeded("XGBRegressor", 42))})}); }

py::object get_xgboost_multi_dag(py::object n_jobs) {
    return dag({stage({step("moxgbregressor", mo(seeded("XGBRegressor", 42), n_jobs))})});
}

py::object get_lgbm_dag() {
    // The class is fetched before anything is built, so a missing lightgbm ends the call here.
    py::object lgbm = lgbm_class();
    return dag({stage({step("lgbmregressor", lgbm(py::arg("random_state") = 42))})});
}

py::object get_lgbm_multi_dag(py::object n_jobs) {
    py::object lgbm = lgbm_class();
    return dag({stage({step("molgbmregressor", mo(lgbm(py::arg("random_state") = 42), n_jobs))})});
}

// The value of a builder run at import, or None when it raises anything.
py::object guarded(py::module_ m, const char* builder) {
    try {
        // Calls the builder through the module attribute, as a Python caller would, so the
        // registered defaults fill in n_jobs. The builder must therefore be registered before this
        // runs.
        return m.attr(builder)();
    } catch (py::error_already_set& e) {
        // Only ordinary errors, such as ImportError, turn into None. KeyboardInterrupt and
        // SystemExit derive from BaseException alone and pass on, so an interrupt during import is
        // not swallowed.
        if (!e.matches(PyExc_Exception)) throw;
        return py::none();
    }
}

}  // namespace
}  // namespace velmora::fitter_menu

PYBIND11_MODULE(fitter_menu, m) {
    using namespace velmora::fitter_menu;
    // Has to come before the first builder call, because make finds its classes through this
    // reference.
    this_module.set(m);
    const std::pair<const char*, const char*> classes[] = {
        {"sklearn.preprocessing", "PolynomialFeatures"},
        {"sklearn.preprocessing", "StandardScaler"},
        {"sklearn.preprocessing", "MinMaxScaler"},
        {"sklearn.decomposition", "PCA"},
        {"sklearn.linear_model", "LinearRegression"},
        {"sklearn.linear_model", "SGDRegressor"},
        {"sklearn.linear_model", "Ridge"},
        {"sklearn.linear_model", "Lasso"},
        {"sklearn.linear_model", "ElasticNet"},
        {"sklearn.linear_model", "LassoLars"},
        {"sklearn.linear_model", "OrthogonalMatchingPursuit"},
        {"sklearn.linear_model", "RANSACRegressor"},
        {"sklearn.ensemble", "BaggingRegressor"},
        {"sklearn.ensemble", "ExtraTreesRegressor"},
        {"sklearn.ensemble", "GradientBoostingRegressor"},
        {"sklearn.ensemble", "RandomForestRegressor"},
        {"sklearn.neighbors", "KNeighborsRegressor"},
        {"sklearn.tree", "DecisionTreeRegressor"},
        {"sklearn.neural_network", "MLPRegressor"},
        {"sklearn.cross_decomposition", "PLSRegression"},
        {"sklearn.gaussian_process", "GaussianProcessRegressor"},
        {"sklearn.kernel_ridge", "KernelRidge"},
        {"sklearn.multioutput", "MultiOutputRegressor"},
        {"sklearn.multioutput", "RegressorChain"},
        {"xgboost", "XGBRegressor"},
        {"velmora.deps.zarn.utils.no_op", "NoOp"},
        {"velmora.deps.zarn.feature_engineering.model_based_feature_generator", "ModelbasedFeatureGenerator"},
        {"velmora.deps.zarn.auto.base_auto", "ZARNAutoPipeline"},
    };
    // Each class becomes a module attribute under its own name, where make looks for it. These
    // imports are not guarded: without scikit-learn or xgboost the whole module fails to load,
    // while a missing lightgbm costs only its two variables.
    for (const auto& [mod, cls] : classes) m.attr(cls) = vb::import_from(mod, cls);

    // In scikit-learn's convention, -1 means one job per available processor.
    const vb::Params jobs = {vb::arg("n_jobs", -1)};
    vb::def(m, "get_tiny_dag", {}, &get_tiny_dag,
            "Five stages: polynomial expansion, scaling, PCA, model-based features, four regressors.");
    vb::def(m, "get_flat_dag", {}, &get_flat_dag, "Scaling (none, min-max), then five regressors.");
    vb::def(m, "get_multi_output_flat_dag", jobs, &get_multi_output_flat_dag,
            "Scaling, then three regressors wrapped per output (n_jobs for the wrappers).");
    vb::def(m, "get_multi_output_tiny_dag", jobs, &get_multi_output_tiny_dag,
            "The tiny DAG with its regressors wrapped per output (n_jobs for the wrappers).");
    vb::def(m, "get_regression_chain_flat_dag", {}, &get_regression_chain_flat_dag,
            "Scaling, then three regressors in regressor chains.");
    vb::def(m, "get_regression_chain_tiny_dag", {}, &get_regression_chain_tiny_dag,
            "The tiny DAG with its regressors in regressor chains.");
    vb::def(m, "get_MIMO_flat_dag", {}, &get_MIMO_flat_dag, "Scaling, then three multi-output regressors.");
    vb::def(m, "get_MIMO_complete_flat_dag", {}, &get_MIMO_complete_flat_dag, "Scaling, then seventeen regressors.");
    vb::def(m, "get_xgboost_multi_dag", jobs, &get_xgboost_multi_dag, "One XGBoost regressor wrapped per output.");
    vb::def(m, "get_lgbm_multi_dag", jobs, &get_lgbm_multi_dag,
            "One LightGBM regressor wrapped per output (ImportError without lightgbm).");
    vb::def(m, "get_xgb_dag", {}, &get_xgb_dag, "One XGBoost regressor.");
    vb::def(m, "get_lgbm_dag", {}, &get_lgbm_dag, "One LightGBM regressor (ImportError without lightgbm).");

    // From here on the builders run with their default arguments, and an error in the unguarded
    // ones stops the import. The resulting lists and estimators are mutable, so a change made by
    // one importer shows up for the others; code that wants to alter a DAG should call the builder
    // for its own.
    m.attr("tiny_reg_dag") = m.attr("get_tiny_dag")();
    m.attr("flat_reg_dag") = m.attr("get_flat_dag")();
    m.attr("multi_output_flat_dag") = m.attr("get_multi_output_flat_dag")();
    m.attr("multi_output_tiny_dag") = m.attr("get_multi_output_tiny_dag")();
    m.attr("regression_chain_flat_dag") = m.attr("get_regression_chain_flat_dag")();
    m.attr("regression_chain_tiny_dag") = m.attr("get_regression_chain_tiny_dag")();
    m.attr("mimo_flat_dag") = m.attr("get_MIMO_flat_dag")();
    m.attr("complete_mino_flat_dag") = m.attr("get_MIMO_complete_flat_dag")();
    m.attr("xgb_dag") = m.attr("get_xgb_dag")();
    m.attr("xgboost_multi_dag") = m.attr("get_xgboost_multi_dag")();
    // Either lightgbm variable may be None after a successful import, so users have to test for
    // that before walking the stages. Calling the builder directly raises the error instead.
    m.attr("lgbm_multi_dag") = guarded(m, "get_lgbm_multi_dag");
    m.attr("lgbm_dag") = guarded(m, "get_lgbm_dag");
}
