// velmora.deps.zarn.pipeline.forward_trial: ForwardTrialPipeline, a path search whose
// paths become forecasting pipelines (Forecaster) scored on a time-ordered holdout: by
// default the last 10 rows, with the mean absolute error (sign turned, greater is
// better).  Frames are searched as arrays, so column roles are positions.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::forward_trial {

vb::ModuleRef this_module;

namespace {

py::object base() { return this_module.get("PathSweeper"); }

py::object init_execution_params(py::object self) {
    py::object pred_win = self.attr("pred_win");
    if (!PyLong_Check(pred_win.ptr()) && !vb::is_integer(pred_win))
        vb::raise(vb::exc_Exception(), "prediction window should be integer");
    py::object lookback = self.attr("lookback_win");
    if (py::isinstance<py::list>(lookback) && py::len(lookback) != py::len(self.attr("feature_columns")))
        vb::raise(vb::exc_Exception(), "length of lookback window and feature columns must be identical");
    if (self.attr("scoring").is_none()) {
        py::object scorer = this_module.get("make_ts_scorer")(this_module.get("mean_absolute_error"),
                                                              py::arg("greater_is_better") = false);
        base().attr("set_scoring")(self, scorer);
    }
    py::object cv = self.attr("cv");
    if (cv.is_none() || vb::eq(cv, py::int_(1))) self.attr("cv") = this_module.get("TimeSeriesTrainTestSplit")();
    self.attr("set_pipeline_type_for_path")(this_module.get("Forecaster"));
    py::dict params;
    for (const char* name :
         {"feature_columns", "target_columns", "lookback_win", "pred_win", "store_lookback_history", "time_column"})
        params[name] = self.attr(name);
    self.attr("set_pipeline_init_param_for_path")(params);
    return py::none();
}

py::object init(py::object self, py::object feature_columns, py::object target_columns, py::object lookback_win,
                py::object pred_win, py::object time_column, py::object store_lookback_history) {
    base().attr("__init__")(self);
    self.attr("feature_columns") = feature_columns;
    self.attr("target_columns") = target_columns;
    self.attr("lookback_win") = lookback_win;
    self.attr("pred_win") = pred_win;
    self.attr("store_lookback_history") = store_lookback_history;
    self.attr("time_column") = time_column;
    self.attr("cv") = py::none();
    self.attr("scoring") = py::none();
    self.attr("best_estimator") = py::none();
    self.attr("best_score") = py::none();
    self.attr("_init_execution_params")();
    return py::none();
}

// The settings that the Forecaster of every path holds and pushes into each of its steps
// that declares them, before every fit.
const char* const kForecasterSettings[] = {"feature_columns", "target_columns", "lookback_win", "pred_win",
                                           "time_column",     "id_column",      "look_ahead_columns"};

bool is_forecaster_setting(const std::string& name) {
    for (const char* s : kForecasterSettings)
        if (name == s) return true;
    return false;
}

[[noreturn]] void refuse_forecaster_key(py::handle self, py::handle key, const std::string& setting, bool of_step) {
    const std::string where =
        of_step ? "names a setting that the Forecaster of every path writes into its steps from the "
                  "ForwardTrialPipeline's own " + setting + " at every fit"
                : "is a setting of the ForwardTrialPipeline, not of a step";
    vb::raise(vb::exc_ValueError(),
              "The grid key " + py::repr(key).cast<std::string>() + " " + where +
                  ", so one search cannot vary it (every path is fitted with " + setting + "=" +
                  py::repr(vb::getattr(self, setting.c_str(), py::none())).cast<std::string>() +
                  "). To compare values, run one ForwardTrialPipeline per value, such as ForwardTrialPipeline(..., " +
                  setting + "=24), on the same data and with the same stages, and compare their best scores.");
}

// Every path is a Forecaster built with this search's own settings, which it writes into
// each step that declares them at every fit: a grid key of such a setting (alone, or of
// a step that declares it) would never be read or be overwritten, so it is refused with
// how to compare values instead.  The path search's own check comes between: a step key
// of a parameter that the step lacks is refused as such.
py::object check_param_grid(py::object self, py::object param_grid) {
    py::object grid = param_grid;
    if (!grid.is_none() && vb::hasattr(grid, "get_param_grid")) grid = grid.attr("get_param_grid")();
    py::list keys;
    if (py::isinstance<py::dict>(grid))
        for (py::handle key : grid)
            if (py::isinstance<py::str>(key)) keys.append(key);
    for (py::handle key : keys)
        if (is_forecaster_setting(key.cast<std::string>())) refuse_forecaster_key(self, key, key.cast<std::string>(), false);
    base().attr("_check_param_grid")(self, param_grid);
    for (py::handle key : keys) {
        py::list parts = key.attr("split")("__", 1);
        if (py::len(parts) != 2) continue;
        const std::string setting = py::str(parts[1]).cast<std::string>();
        if (is_forecaster_setting(setting)) refuse_forecaster_key(self, key, setting, true);
    }
    return py::none();
}

py::object special_transforms(py::object, py::object X, py::object y) {
    py::object np = vb::import("numpy");
    // A frame's values as an array of its own: writing into the result never changes the
    // caller's frame.
    if (py::isinstance(X, vb::import_attr("pandas", "DataFrame"))) return py::make_tuple(vb::owned_array(X), y);
    if (py::isinstance(X, np.attr("ndarray"))) {
        // column roles are positions: a bare series has none, and every path would fail
        if (vb::to_index(X.attr("ndim")) == 1)
            vb::raise(vb::exc_ValueError(),
                      "X must be two-dimensional (rows by columns), the columns named by feature_columns and "
                      "target_columns; got a one-dimensional array: pass a single series as X.reshape(-1, 1)");
        return py::make_tuple(X, y);
    }
    if (py::isinstance(X, np.attr("generic"))) return py::make_tuple(X, y);
    vb::raise(vb::exc_ValueError(), "X is not an instance of numpy array");
}

}  // namespace
}  // namespace velmora::forward_trial

PYBIND11_MODULE(forward_trial, m) {
    using namespace velmora::forward_trial;
    this_module.set(m);
    m.attr("PathSweeper") = vb::import_from("velmora.deps.zarn.pipeline.path_sweeper", "PathSweeper");
    m.attr("Forecaster") = vb::import_from("velmora.deps.zarn.time_series.pipeline", "Forecaster");
    m.attr("TimeSeriesTrainTestSplit") =
        vb::import_from("velmora.deps.zarn.model_selection", "TimeSeriesTrainTestSplit");
    m.attr("make_ts_scorer") = vb::import_from("velmora.deps.zarn.time_series.utils.scorer", "make_ts_scorer");
    m.attr("mean_absolute_error") = vb::import_from("sklearn.metrics._regression", "mean_absolute_error");
    vb::ClassBuilder(m, "ForwardTrialPipeline", {m.attr("PathSweeper")})
        .doc(
            "Path search whose paths are forecasting pipelines (Forecaster) scored on the last rows.\n\n"
            "feature_columns, target_columns : column positions of a two-dimensional X (a frame's\n"
            "columns count by position); pred_win : the prediction window, an integer that must be\n"
            "given (the default None is refused with \"prediction window should be integer\");\n"
            "lookback_win, time_column, store_lookback_history : handed to every Forecaster.\n\n"
            "By default every path is cross-validated on one time-ordered split (the last 10 rows\n"
            "are the test rows, TimeSeriesTrainTestSplit()) and scored by the mean absolute error\n"
            "with its sign turned (greater is better); set_cross_validation and set_scoring\n"
            "replace them.")
        .init({vb::arg("feature_columns"), vb::arg("target_columns"), vb::arg("lookback_win", py::none()),
               vb::arg("pred_win", py::none()), vb::arg("time_column", py::none()),
               vb::arg("store_lookback_history", true)},
              &init)
        .method(
            "add_stages", {vb::arg("stages")},
            [](py::object self, py::object stages) -> py::object {
                self.attr("_zarngraph").attr("add_stages")(stages);
                return py::none();
            },
            "Adds a DAG to the stages already in the graph.")
        .method("_init_execution_params", {}, &init_execution_params,
                "Checks the forecasting settings and fixes the search defaults.")
        .method(
            "add_input_meta_data",
            {vb::arg("time_column", py::none()), vb::arg("id_column", py::none()), vb::arg("label_column", py::none()),
             vb::arg("label_prefix", py::none())},
            [](py::object, py::object, py::object, py::object, py::object) -> py::object {
                vb::raise(vb::exc_NotImplementedError(),
                          "Method add_input_meta_data is not supported for Time Series Pipeline.");
            },
            "Not supported: the time column is given to the constructor.")
        .method("_specialdatatransforms", {vb::arg("X"), vb::arg("y")}, &special_transforms)
        .method("_check_param_grid", {vb::arg("param_grid")}, &check_param_grid,
                "Refuses a grid key of a setting that every path's Forecaster fixes, then as the path search "
                "does.")
        .finish();
}
