/*
 * Fills a Python module with one operator that wraps a time-series window anomaly estimator, as a
 * WindowOperator describes it. The names the operator needs are first put on the module, since the
 * constructor and the schemas look them up there. The class then builds the estimator in its
 * constructor, keeps it as _wrapped_model, and hands fit, predict and the scoring calls to it.
 * Schemas for the hyperparameters and for the methods' input and output follow, and the finished
 * class is turned into the operator last.
 */
#include "bind/window_operators.hpp"

#include <memory>

#include "bind/feature_names.hpp"
#include "bind/operator_frame.hpp"
#include "bind/toolkit.hpp"

namespace velmora::bind {

namespace {
// The order is that of the keyword-only parameters in the constructor's list: entry k is read from
// argument k + 2, so a name added or moved here must be added or moved there too. The list of
// required hyperparameters is drawn from it as well.
const char* const kNamed[] = {"feature_columns", "target_columns",         "lookback_win",    "pred_win",
                              "time_column",     "store_lookback_history", "distance_metric", "observation_window",
                              "scoring_method",  "scoring_threshold"};
}  // namespace

// A newline goes before each line, not after it, so the text opens with one: {28, "["} and {32,
// "("} give a newline, 28 spaces and "[", then a newline, 32 spaces and "(". An indent must not be
// negative, as the cast would make it a huge count.
std::string written_out(const WrittenLines& lines) {
    std::string text;
    for (const auto& line : lines) text += "\n" + std::string(static_cast<std::size_t>(line.first), ' ') + line.second;
    return text;
}

namespace {

// The default steps written as source text, for the schema of "steps". The constructor builds the
// real objects separately, so a change to either must be made in both.
std::string steps_text(const WindowOperator& spec) {
    WrittenLines lines = {{28, "["}};
    // Both branches spell the same tuple; only the line breaks differ.
    if (spec.flatten_on_one_line)
        lines.push_back({32, "(\"Flatten\", Flatten(),),"});
    else
        lines.insert(lines.end(), {{32, "("}, {36, "\"Flatten\","}, {36, "Flatten(),"}, {32, "),"}});
    // The same model_step names the second step in the constructor's list.
    const std::string step = std::string("\"") + spec.model_step + "\",";
    lines.insert(lines.end(), {{32, "("}, {36, step.c_str()}, {36, "GeneralizedAnomalyModel("}});
    // The learner's lines stand as the first argument of GeneralizedAnomalyModel, where the
    // constructor passes base_learner; they have to agree with the spec's learner and
    // learner_keywords().
    lines.insert(lines.end(), spec.learner_lines.begin(), spec.learner_lines.end());
    // These three settings repeat the constructor's keywords. The empty last entry makes the text
    // end in a newline and 28 spaces.
    lines.insert(lines.end(), {{40, "fit_function=\"fit\","},
                               {40, "predict_function=\"decision_function\","},
                               {40, "score_sign=1,"},
                               {36, "),"},
                               {32, "),"},
                               {28, "]"},
                               {28, ""}});
    return written_out(lines);
}

// The wrapped estimator, once the caller's X met the operator's names (the estimator's own
// check warns nothing in a call the library makes).  An operator not fitted yet is left to
// the estimator's NotFittedError.
py::object checked_model(py::handle self, py::handle X) {
    check_feature_names_once_fitted(self, X);
    return self.attr("_wrapped_model");
}

}  // namespace

void define_window_operator(py::module_ m, const WindowOperator& spec) {
    m.attr("model_to_be_wrapped") =
        import_from("velmora.anomaly_detection.estimators.marlo_ts.window_ad", spec.operator_name);
    star_import(m, "velmora.pavo._common_schemas");
    m.attr("PredictionTypes") =
        import_from("velmora.anomaly_detection.estimators.utils.prediction_types", "PredictionTypes");
    const char* blocks = "velmora.deps.marlo_ts.blocks.anomaly_detection";
    m.attr("Flatten") = import_from("velmora.deps.marlo_ts.blocks.transformers", "Flatten");
    m.attr("GeneralizedAnomalyModel") = import_from(blocks, "GeneralizedAnomalyModel");
    m.attr(spec.learner) = import_from(blocks, spec.learner);
    bind_pavo(m);
    // Set after the imports, so an entry with a name already on the module replaces it.
    for (const auto& global : spec.globals) m.attr(global.first) = global.second;

    // The constructor runs long after this call has returned, so it shares ownership of a copy and
    // does not refer to spec.
    auto shared = std::make_shared<WindowOperator>(spec);
    const std::string impl_name = std::string("_") + spec.operator_name + "Impl";
    PyObject* mod = m.ptr();  // modules are never unloaded
    // The lookup happens at each use: a name replaced on the module later is the one the next
    // constructed operator gets.
    auto module_attr = [mod](const char* name) { return py::reinterpret_borrow<py::object>(mod).attr(name); };

    // The default prediction type, read once now and kept with both methods.
    py::object sliding = module_attr("PredictionTypes").attr("Sliding").attr("value");
    py::object sliding_too = module_attr("PredictionTypes").attr("Sliding").attr("value");

    // Positions matter: the constructor receives self at 0, steps at 1, the ten named values at 2
    // to 11 and kwargs at 12.
    Params init = {arg("steps", py::none()),
                   kwonly("feature_columns", py::none()),
                   kwonly("target_columns", py::none()),
                   kwonly("lookback_win", py::int_(spec.lookback_win)),
                   kwonly("pred_win", py::int_(1)),
                   kwonly("time_column", py::none()),
                   kwonly("store_lookback_history", py::bool_(true)),
                   kwonly("distance_metric", py::str("mse")),
                   kwonly("observation_window", py::int_(10)),
                   kwonly("scoring_method", py::str("otsu_label")),
                   kwonly("scoring_threshold", py::int_(2)),
                   starstar("kwargs")};
    py::object impl =
        ClassBuilder(m, impl_name.c_str())
            .init(init, py::cpp_function([shared, module_attr](py::args a) {
                      // a: self, steps, the ten named hyperparameters, kwargs
                      py::object self = a[0];
                      py::object steps = a[1];
                      // Only None asks for the defaults; an empty list is passed on as given. The
                      // steps are made afresh in each construction, so two operators never share a
                      // learner.
                      if (steps.is_none()) {
                          py::object flatten = module_attr("Flatten")();
                          py::object learner = module_attr(shared->learner)(**shared->learner_keywords());
                          py::object model = module_attr("GeneralizedAnomalyModel")(
                              py::arg("base_learner") = learner, py::arg("fit_function") = "fit",
                              py::arg("predict_function") = "decision_function", py::arg("score_sign") = 1);
                          py::list fresh;
                          fresh.append(py::make_tuple("Flatten", flatten));
                          fresh.append(py::make_tuple(shared->model_step, model));
                          steps = fresh;
                      }
                      py::dict keywords;
                      keywords["steps"] = steps;
                      // For k = 0 this stores a[2] as feature_columns, and for k = 9 it stores
                      // a[11] as scoring_threshold.
                      for (std::size_t k = 0; k < 10; ++k) keywords[kNamed[k]] = a[k + 2];
                      // Hyperparameters without a parameter of their own, such as
                      // aggregate_ad_labels, reach the estimator this way.
                      for (auto item : py::dict(a[12])) keywords[item.first] = item.second;
                      self.attr("_wrapped_model") = module_attr("model_to_be_wrapped")(**keywords);
                  }))
            .method("fit", {arg("X"), arg("y", py::none()), starstar("fit_params")},
                    [](py::object self, py::object X, py::object y, py::dict fit_params) {
                        // Names are recorded only once this returns, so a fit that raises records
                        // none.
                        self.attr("_wrapped_model").attr("fit")(X, y, **fit_params);
                        // The wrapped estimator checks every later frame; the names are
                        // shown here too (the operator's feature_names_in_).
                        record_feature_names(self, X);
                        // The operator, not the wrapped estimator, so that chained calls stay on
                        // the operator.
                        return self;
                    })
            .method("predict", {arg("X", py::none()), arg("prediction_type", sliding)},
                    [](py::object self, py::object X, py::object t) {
                        py::object model = checked_model(self, X);
                        return model.attr("predict")(X, t);
                    })
            .method("anomaly_score", {arg("X"), arg("prediction_type", sliding_too)},
                    [](py::object self, py::object X, py::object t) {
                        py::object model = checked_model(self, X);
                        return model.attr("anomaly_score")(X, t);
                    })
            .method("decision_function", {arg("X")},
                    [](py::object self, py::object X) {
                        py::object model = checked_model(self, X);
                        return model.attr("decision_function")(X);
                    })
            .finish();

    // Hyperparameters: the property schemas of velmora.pavo._common_schemas, each helper
    // called once, in this order.
    py::dict properties;
    properties["steps"] = module_attr("get_schema_two_steps")(py::str(steps_text(spec)));
    properties["feature_columns"] = module_attr("get_schema_feature_columns")();
    properties["target_columns"] = module_attr("get_schema_target_columns")();
    // The same default as in the constructor's parameters; the two must change together, as must
    // that of pred_win.
    properties["lookback_win"] = module_attr("get_schema_lookback_win")(py::int_(spec.lookback_win));
    properties["pred_win"] = module_attr("get_schema_pred_win")(py::int_(1));
    properties["time_column"] = module_attr("get_schema_time_column")(py::none());
    properties["store_lookback_history"] = module_attr("schema_store_lookback_history");
    properties["distance_metric"] = module_attr("schema_distance_metric");
    properties["observation_window"] = module_attr("schema_observation_window");
    properties["scoring_method"] = module_attr("get_schema_scoring_method")();
    properties["scoring_threshold"] = module_attr("schema_scoring_threshold");
    // This and the four entries after it have a schema but no named parameter, and they are not
    // among the required names.
    properties["aggregate_ad_labels"] = module_attr("schema_aggregate_ad_labels");
    properties["aggregate_ad_score"] = module_attr("schema_aggregate_ad_score");
    properties["remove_past_ad_score"] = module_attr("schema_remove_past_ad_score");
    properties["reverse_windowing"] = module_attr("schema_reverse_windowing");
    properties["scoring_noise_adjustment"] = module_attr("schema_scoring_noise_adjustment");
    // Gives "steps" and nine of the ten names, pred_win being left out. The comparison goes
    // through std::string to compare characters, not pointers.
    py::list required;
    required.append("steps");
    for (const char* name : kNamed)
        if (std::string(name) != "pred_win") required.append(name);
    m.attr("_hyperparams_schema") = hyperparams_schema(required, py::list(), properties);

    py::dict fit_props;
    fit_props["X"] = data_schema();
    fit_props["y"] = any_value();
    // y is described but not required, in line with its default of None in fit.
    m.attr("_input_fit_schema") = input_schema({"X"}, fit_props);
    py::dict predict_props;
    predict_props["X"] = data_schema();
    m.attr("_input_predict_schema") = input_schema({"X"}, predict_props);
    m.attr("_output_predict_schema") = output_any_schema();
    // Reads back the four schemas stored above, so they must be set before this.
    m.attr("_combined_schemas") = combined_schemas(m.attr("__name__").cast<std::string>(), 1,
                                                   "velmora.anomaly_detection.estimators.marlo_ts.window_ad",
                                                   {"classifer", "regressor", "estimator"},
                                                   {{"hyperparams", m.attr("_hyperparams_schema")},
                                                    {"input_fit", m.attr("_input_fit_schema")},
                                                    {"input_predict", m.attr("_input_predict_schema")},
                                                    {"output_predict", m.attr("_output_predict_schema")}});
    make_operator(m, impl, spec.operator_name);
}

}  // namespace velmora::bind
