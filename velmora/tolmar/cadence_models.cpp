// velmora.tolmar.cadence_models: CadenceModel, the statistical-engine forecaster.  It
// keeps one model of the native engine (velmora.deps.sesko) per target column: Holt-Winters
// additive or multiplicative, ARIMA, ARMA, BATS, the engine's automatic choice and five
// ARIMAX kinds that take exogenous columns.  The parts: cadence_models_parts/model.cpp
// (construction, accessors, queries, factory, identity, persistence), fit.cpp (fitting,
// multiplicative Holt-Winters start-up), predict.cpp (prediction, sliding windows, score).
#include "cadence_models_parts/common.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace {

// One attempt at loading the engine: the lazy start-up switch, the engine package, the
// engine utilities and the algorithm names.  Names bound before a failure stay bound.
void load_engine(py::module_& m) {
    // The switch has to be in the environment before the next line imports the engine, or the
    // package would start without it.
    vb::import("os").attr("environ")["SESKO_LAZY_JVM"] = "true";
    m.attr("sesko") = py::module_::import("velmora.deps.sesko");
    // The start-up below has already bound this name, so a failed engine import does not leave it
    // undefined. sesko and tl, by contrast, exist only after an attempt has got as far as binding
    // them.
    m.attr("CadenceKit") = vb::import_from("velmora.tolmar.cadence_kit", "CadenceKit");
    m.attr("tl") = py::module_::import("velmora.utils.tolmar");
}

// Turns an ordinary import failure into false, so that the module start-up can try again and, if
// need be, carry on without the engine.
bool try_load_engine(py::module_& m) {
    try {
        load_engine(m);
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;  // interrupts and exit requests end the import
        return false;
    }
}

}  // namespace

PYBIND11_MODULE(cadence_models, m) {
    using namespace velmora::cadence_models;
    // Set before anything else, because bound functions such as get_exogenous_modelnames fetch
    // their names through this reference when they are called.
    this_module.set(m);
    m.attr("logging") = vb::import("logging");
    m.attr("pickle") = vb::import("pickle");
    m.attr("os") = vb::import("os");
    m.attr("np") = vb::import("numpy");
    m.attr("BaseEstimator") = vb::import_attr("sklearn.base", "BaseEstimator");
    m.attr("check_array") = vb::import_attr("sklearn.utils.validation", "check_array");
    m.attr("check_is_fitted") = vb::import_attr("sklearn.utils.validation", "check_is_fitted");
    // Not guarded, so a failure here ends the import of this module. It does not depend on the
    // engine, which CadenceKit loads only when a season search is run without a context.
    m.attr("CadenceKit") = vb::import_from("velmora.tolmar.cadence_kit", "CadenceKit");
    m.attr("imputer_helper") = py::module_::import("velmora.utils.imputer_helper");
    m.attr("Messages") = vb::import_from("velmora.utils.messages.messages", "Messages");
    m.attr("Score") = vb::import_from("velmora.utils.score", "Score");
    py::object log = m.attr("logging").attr("getLogger")(m.attr("__name__"));
    log.attr("setLevel")("WARNING");
    m.attr("logger") = log;

    // One retry is made. Python drops a package whose import failed from sys.modules, so the
    // second call really runs it again. After two failures the module still imports, with a
    // printed message but possibly without sesko and tl, so code using those names can fail later.
    if (!try_load_engine(m)) {
        py::print("Exception importing sesko");
        if (!try_load_engine(m)) py::print("Exception importing sesko twice");
    }

    py::set exogenous;
    // The same five names appear in the class documentation as the kinds that take exogenous
    // columns; a new kind belongs in both places.
    for (const char* name : {"arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"})
        exogenous.add(py::str(name));
    m.attr("EXOGENOUS_MODELS") = exogenous;

    // The base class is read back from the module, so BaseEstimator has to be bound before this
    // line.
    vb::ClassBuilder b(m, "CadenceModel", {m.attr("BaseEstimator")});
    b.doc(
        "Forecaster with one statistical-engine model per target column.\n\n"
        "algorithm: 'hw' (algorithm_type 'additive' or 'multiplicative'), 'arima', 'arma', 'bats',\n"
        "'autoforecaster', or an exogenous kind ('arimax', 'arimax_palr', 'arimax_rsar', 'arimax_rar',\n"
        "'arimax_dmlr'); ts_icol_loc: -1 or [time-stamp column]; prediction_horizon: steps forecast by\n"
        "default; log_transformed: train on ln(v + 2) (keyword log_transform overrides it); lookback_win;\n"
        "target_column_indices / feature_column_indices: -1 or lists of columns (features that are not\n"
        "targets are exogenous); debug; difference_all_data, disable_difference, diff_eta: differencing\n"
        "options of the exogenous kinds.  Further keywords are engine-model arguments (all_args).\n\n"
        "X: a 2-D array or pandas frame; a time column of datetimes (numpy datetime64, pandas datetimes)\n"
        "is read as integer time stamps in milliseconds since 1970-01-01 UTC; text holding a number is\n"
        "read as that number, other text is refused (parse dates first, e.g. FrameAide.process_data).  Rows\n"
        "whose target is NaN are left out of training (one logged warning per target).\n"
        "predict(supporting_features=...): future exogenous rows of shape (horizon or more, number of\n"
        "exogenous columns), every value of the horizon's rows finite; a frame's columns are read by the\n"
        "names they had in the fit frame, in any order.");
    // The names and defaults here form the Python signature of the constructor. Keywords not named
    // in it are gathered in kwargs, so a misspelt parameter name is not refused by the signature
    // itself but arrives there among the engine arguments.
    b.init({vb::arg("algorithm", "hw"), vb::arg("algorithm_type", "additive"), vb::arg("ts_icol_loc", -1),
            vb::arg("prediction_horizon", 1), vb::arg("log_transformed", true), vb::arg("lookback_win", 1),
            vb::arg("target_column_indices", -1), vb::arg("feature_column_indices", -1), vb::arg("debug", false),
            vb::arg("difference_all_data", true), vb::arg("disable_difference", false), vb::arg("diff_eta", true),
            vb::starstar("kwargs")},
           &init);
    // Hands out the live object and not a copy, so a change made by the caller also changes the
    // forecaster's own configuration.
    b.method(
        "get_model_params", {}, [](py::object self) -> py::object { return self.attr("all_args"); },
        "The engine configuration all_args itself.");
    // The limit of 90 named in the description lies on adjusted_smape's scale of 0 to 200: a true
    // 100 against a predicted 50 scores about 66.7 and is below it, while 100 against 30 scores
    // about 107.7 and is not.
    b.method("is_prediction_valid", {vb::arg("true_value"), vb::arg("predicted_value")}, &is_prediction_valid,
             "Whether the adjusted SMAPE of the prediction is below 90.");
    b.method("initialize_hw_multiplicative", {vb::arg("model_col"), vb::arg("vals_df_array")},
             &initialize_hw_multiplicative, "Trains a multiplicative Holt-Winters target with shrinking fractions.");
    // A fixed string that does not look at the object, so a subclass reports the same name unless
    // it overrides the method.
    b.method("name", {}, [](py::object) -> py::object { return py::str("CadenceModel"); }, "'CadenceModel'.");
    b.method("get_train_size", {}, &get_train_size, "Training sample count from the initialised engine models.");
    // The spelling inmodle_array is part of the Python interface; correcting it would break
    // callers that pass it by keyword.
    b.method("get_last_updated", {vb::arg("inmodle_array", py::none())}, &get_last_updated,
             "Time stamp of the latest model update, or -1.");
    b.method("get_train_interval", {}, &get_train_interval, "Spacing of the training time stamps, or -1.");
    // Needed in addition to the inherited method, because scikit-learn's BaseEstimator reads
    // parameter names from the constructor signature and skips **kwargs. Without it, clone and the
    // search classes would lose the engine keywords.
    b.method("get_params", {vb::arg("deep", true)}, &get_params,
             "The constructor's parameters and the further engine keywords given to it.");
    // Search classes set their candidates through this method, so it has to accept every name that
    // get_params returns, engine keywords included.
    b.method("set_params", {vb::starstar("params")}, &set_params,
             "Sets the named parameters (constructor parameters or engine keywords); the others stay.  A new "
             "value of any but prediction_horizon, debug and lookback_win drops the fitted models: the next fit "
             "starts afresh.");
    b.method("_getModel", {vb::starstar("kw_args")}, &get_model, "One new, untrained engine model.");
    // y is optional because the targets can be columns of X itself, chosen by
    // target_column_indices; the argument keeps the signature that scikit-learn pipelines call.
    b.method("fit", {vb::arg("X"), vb::arg("y", py::none()), vb::arg("_reset_model", false)}, &fit,
             "Trains one engine model per target column (a refit updates copies of the fitted models).");
    // X may be omitted here, whereas both sliding-window methods require it. The default horizon
    // differs too: -1 in this table and 1 in theirs.
    b.method("predict",
             {vb::arg("X", py::none()), vb::arg("prediction_horizon", -1), vb::arg("ts_col_loc", -1),
              vb::arg("prediction_type", "forecast"), vb::arg("supporting_features", py::none())},
             &predict, "Forecast (after updating model copies with X) or sliding-window predictions.");
    b.method("predict_sliding_window",
             {vb::arg("X"), vb::arg("prediction_horizon", 1), vb::arg("ts_col_loc", -1),
              vb::arg("supporting_features", py::none())},
             &predict_sliding_window, "The forecasts made at each row of X.");
    b.method("predict_multi_step_sliding_window",
             {vb::arg("X"), vb::arg("prediction_horizon", 1), vb::arg("ts_col_loc", -1),
              vb::arg("supporting_features", py::none())},
             &predict_multi_step_sliding_window, "The multi-step forecasts made at each window position of X.");
    b.method("_get_exogenous_matrix",
             {vb::arg("X"), vb::arg("feature_column_indices"), vb::arg("ts_col"), vb::arg("future_exog", false)},
             &get_exogenous_matrix, "The exogenous columns of X, one list of floats per row.");
    // Shares predict's -1 defaults for horizon and time column, but X is required and ph_offset is
    // an additional argument.
    b.method("predict_on_history_single",
             {vb::arg("X"), vb::arg("prediction_horizon", -1), vb::arg("ts_col_loc", -1),
              vb::arg("supporting_features", py::none()), vb::arg("ph_offset", -1)},
             &predict_on_history_single, "Forecast from the models, after updating the copies with X's rows.");
    // The set is looked up at call time and returned without copying, so adding or removing a name
    // in the result changes the module's set for every user.
    b.classmethod(
        "get_exogenous_modelnames", {}, [](py::object) -> py::object { return this_module.get("EXOGENOUS_MODELS"); },
        "The module set EXOGENOUS_MODELS itself.");
    b.classmethod("get_model_id", {vb::arg("algorithm_name"), vb::starstar("params")}, &get_model_id,
                  "Short identifier ('st_' and digits) of an engine model variant.");
    // pickle and copy.deepcopy both go through this pair of methods. The two must agree on the
    // layout of the state: a key added or renamed in one has to be handled in the other, and
    // states saved earlier still arrive in the old layout.
    b.method("__getstate__", {}, &state_of, "State with the engine models as bytes (model_dumps).");
    b.method("__setstate__", {vb::arg("state")}, &restore_state, "Restores the state and rebuilds the engine models.");
    // Sets the flag and trains nothing. From then on __sklearn_is_fitted__ answers true, whether
    // or not engine models are present, so it is for callers that have put the models in place
    // themselves.
    b.method(
        "set_model_fitted", {},
        [](py::object self) -> py::object {
            self.attr("is_fitted_") = py::bool_(true);
            return py::none();
        },
        "Marks the forecaster fitted.");
    b.classmethod("get_estimators",
                  {vb::arg("log_transform", false), vb::arg("target_column_indices", -1),
                   vb::arg("time_column_index", -1), vb::arg("prediction_horizon", -1), vb::arg("lookback_win", 1)},
                  &get_estimators, "Four presets: Holt-Winters additive and multiplicative, ARIMA, BATS.");
    // check_is_fitted calls this method if an estimator has it, instead of searching for
    // attributes that end in an underscore.
    b.method(
        "__sklearn_is_fitted__", {},
        [](py::object self) -> py::object {
            // The default of false covers an object on which is_fitted_ has not been set yet; it
            // is reported as unfitted instead of raising AttributeError.
            return py::bool_(vb::truth(vb::getattr(self, "is_fitted_", py::bool_(false))));
        },
        "Whether fit has trained every engine model (is_fitted_), as scikit-learn's check_is_fitted asks.");
    b.method("get_models_copy", {vb::arg("verbose", false)}, &get_models_copy,
             "Independent copies of the engine models, or None.");
    // scikit-learn's searches keep the candidate with the highest score, so the error is negated:
    // 0 is a perfect forecast and -200 the worst possible. y and sample_weight are in the
    // signature because scikit-learn may pass them.
    b.method("score", {vb::arg("X"), vb::arg("y", py::none()), vb::arg("sample_weight", py::none())}, &score,
             "Negated adjusted SMAPE of the one-step sliding-window forecasts of X (higher is better).");
    b.classmethod("get_param_dist", {}, &get_param_dist, "Parameter distributions of a search over the forecaster.");
    b.finish();
    // The gap-filling step in front of the forecaster reads its rows the same way.
    vb::def(
        m, "_numeric_rows",
        {vb::arg("X"), vb::arg("time_column", py::none()), vb::kwonly("who", "CadenceModel"),
         vb::kwonly("used", py::none())},
        [](py::object X, py::object time_column, py::object who, py::object used) -> py::object {
            // who goes through str() first, so any Python object can name the estimator in a
            // refusal, not just text. It and used are keyword-only, which keeps calls readable and
            // lets X and time_column be passed by position.
            return numeric_rows(X, time_column, py::str(who).cast<std::string>(), used);
        },
        "X with datetime columns as integer milliseconds since 1970-01-01 UTC, as CadenceModel reads it\n"
        "(a refused value's row named by its stamp in time_column, a position, where there is one; the\n"
        "refusal names `who`, the estimator the caller holds, and says of a column not among the positions\n"
        "`used` (None: every column) that it is not used and is to be left out of X).");
}
