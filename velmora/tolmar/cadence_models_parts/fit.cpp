// CadenceModel.fit and the multiplicative Holt-Winters start-up.
#include "common.hpp"

namespace velmora::cadence_models {

namespace {

bool has(py::handle self, const char* name) { return py::hasattr(self, name); }
py::object all_args_kw(py::object self) { return py::dict(self.attr("all_args")); }
py::object new_model(py::object self) {
    return self.attr("_getModel")(**py::reinterpret_borrow<py::dict>(all_args_kw(self)));
}
py::object column(py::handle X, long long c) {
    return X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(c))];
}

// One update_model(time stamp, value) per row.
void update_rows(py::handle model, py::list timestamps, py::list values) {
    py::object update = model.attr("update_model");
    const std::size_t n = py::len(values);
    for (std::size_t i = 0; i < n; ++i) update(timestamps[i], values[i]);
}

}  // namespace

py::object fit(py::object self, py::object X, py::object y, py::object reset) {
    backfill_old(self);
    py::dict d = dict_of(self);
    if (!d.contains("n_targets_")) {
        py::object tci = self.attr("target_column_indices");
        d["n_targets_"] = is_minus_one(tci) ? py::int_(py::len(X[py::int_(0)])) : py::int_(py::len(tci));
        d["n_features_"] = py::int_(-1);
        d["exog_column_indices"] = py::list();
        d["last_exogenous_values"] = py::list();
        d["feature_column_indices"] = py::list();
    }

    py::object models = self.attr("model");
    if (models.is_none() || vb::eq(models, py::list())) {
        self.attr("model") = py::list();
    } else if (vb::truth(reset)) {
        for (py::handle m : models) m.attr("reset_model")();
        self.attr("model") = py::list();
    } else {
        // Refit: the new rows go into copies of the fitted models, which are kept.
        self.attr("predict")(X);
        py::object updated = self.attr("model_update_predict");
        if (updated.is_none())
            vb::raise(vb::exc_Exception(), "Failed to Fit Model." +
                                               py::str(self.attr("model_name")).cast<std::string>() +
                                               ": the fitted engine models could not be copied");
        self.attr("model") = updated;
        return self;
    }

    const bool debug = vb::truth(self.attr("debug"));
    if (debug) {
        py::print(py::str(py::type::of(self)) + py::str(" fit \n X==") + py::str(X));
        py::print(py::str("Y=") + py::str(y));
    }
    X = global("check_array")(X, py::arg("accept_sparse") = true, py::arg("ensure_all_finite") = false);

    py::object fci = self.attr("feature_column_indices");
    py::object tci = self.attr("target_column_indices");
    py::object ts_icol_loc = self.attr("ts_icol_loc");
    self.attr("n_features_") = py::int_(-1);
    if (!is_minus_one(fci) && !is_minus_one(tci)) {
        py::object exog = py::module_::import("builtins").attr("sorted")(py::set(fci).attr("difference")(py::set(tci)));
        self.attr("exog_column_indices") = exog;
        if (py::len(exog) > 0) self.attr("n_features_") = py::int_(py::len(exog));
    }
    py::list timestamps;
    self.attr("_timestamps") = timestamps;
    long long ts_col = -1;
    const long long rows = vb::to_index(X.attr("shape")[py::int_(0)]);
    const long long cols = vb::to_index(X.attr("shape")[py::int_(1)]);
    const bool no_ts = is_minus_one(ts_icol_loc);
    self.attr("n_targets_") = is_minus_one(tci) ? py::int_(cols - (no_ts ? 0 : 1)) : py::int_(py::len(tci));
    if (no_ts || py::len(ts_icol_loc) == 0) {
        for (long long i = 0; i < rows; ++i) timestamps.append(py::int_(i));
    } else {
        py::object first = ts_icol_loc[py::int_(0)];
        ts_col = vb::to_index(first);
        if (ts_col < 0 || ts_col >= cols)
            vb::raise_with(vb::exc_RuntimeError(), message("VELMORA0005E", py::make_tuple(py::str(first))));
        for (py::handle v : column(X, ts_col)) timestamps.append(vb::int_of(v));
    }

    py::list vals;
    py::object exogenous_matrix = py::list();
    self.attr("_totalsamples") = py::int_(py::len(timestamps));
    self.attr("last_exogenous_values") = py::none();
    py::object exog = self.attr("exog_column_indices");
    fci = self.attr("feature_column_indices");
    if (!is_minus_one(exog) && py::len(exog) > 0 && py::len(fci) > 0) {
        exogenous_matrix = self.attr("_get_exogenous_matrix")(X, exog, py::int_(ts_col));
        self.attr("last_exogenous_values") = exogenous_matrix[py::int_(-1)];
    }

    // One engine model per target column, in ascending column order.
    const std::string alg = lower(self.attr("algorithm")).cast<std::string>();
    const bool sized = alg == "autoforecaster" || alg == "bats";
    py::object all_args = self.attr("all_args");
    py::object ts_l = py::none();
    py::list model = self.attr("model");
    for (long long c = 0; c < cols; ++c) {
        bool taken = is_minus_one(tci) ? c != ts_col : vb::contains(tci, py::int_(c));
        if (!taken) continue;
        py::object series = column(X, c);
        vals.append(series);
        ts_l = py::int_(py::len(timestamps));
        if (vb::truth(self.attr("compute_periodicity"))) {
            py::object bats_samps;
            if (sized) {
                std::vector<py::object> init =
                    vb::unpack(global("CadenceKit")
                                   .attr("get_init_samples")(series.attr("tolist")(), py::arg("upper_limit") = 200,
                                                             py::arg("lower_limit") = 8),
                               4);
                all_args["samples_per_season"] = init[1];
                all_args["initial_training_seasons"] = vb::int_of(ts_l / init[1]);
                bats_samps = init[2];
            }
            all_args["error_history_length"] = py::int_(2);
            all_args["error_horizon_length"] = py::int_(2);
            if (sized) {
                all_args["min_training_data"] = bats_samps;
                all_args["training_sample_size"] = bats_samps;
            }
        }
        try {
            model.append(new_model(self));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            logger().attr("warning")("Failed to instantiate Model. %s", e.value());
        }
    }

    py::object vals_df_array = vals;
    if (vb::truth(self.attr("log_transformed"))) {
        py::object L = np().attr("log1p")(py::int_(1) + np().attr("array")(vals));
        if (vb::truth(np().attr("isnan")(L).attr("any")()))
            self.attr("log_transformed") = py::bool_(false);
        else
            vals_df_array = L;
    }
    if (debug)
        py::print(py::str(py::type::of(self)) + py::str(" fit \n X==") + py::str(X) + py::str("\n y=") + py::str(y));

    const long long n_targets = vb::to_index(self.attr("n_targets_"));
    for (long long col = 0; col < n_targets; ++col) {
        py::int_ pcol(col);
        try {
            if ((alg == "arima" || alg == "arma") && vb::gt(ts_l, 50)) {
                bool ok = false;
                py::object exc = py::none();
                for (int itr = 0; !ok && itr < 5;) {
                    py::object size = global("CadenceKit").attr("get_arima_init_size")(py::int_(itr), ts_l);
                    ++itr;
                    try {
                        all_args["min_training_data"] = size;
                        model[pcol] = new_model(self);
                        update_rows(model[pcol], timestamps, vals_df_array[pcol].attr("tolist")());
                        ok = initialized(model[pcol]);
                    } catch (py::error_already_set& e) {
                        if (!e.matches(PyExc_Exception)) throw;
                        exc = e.value();
                    }
                }
                if (!initialized(model[pcol])) logger().attr("warning")("Failed to train/update Model. %s", exc);
            } else if (is_exogenous_name(py::str(alg))) {
                model[pcol].attr("update_model")(vals_df_array[pcol].attr("tolist")(), exogenous_matrix);
                self.attr("is_exogenous_pipeline_") = py::bool_(true);
            } else if (vb::eq(global("tl").attr("Forecasters").attr("hw"), py::str(alg)) &&
                       vb::eq(self.attr("algorithm_type"), py::str("multiplicative"))) {
                self.attr("initialize_hw_multiplicative")(pcol, vals_df_array);
            } else {
                update_rows(model[pcol], timestamps, vals_df_array[pcol].attr("tolist")());
            }
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            vb::raise_during(e, vb::exc_Exception(),
                             py::str("Failed to Fit Model.") + py::str(self.attr("model_name")));
        }
        vals_df_array[pcol] = py::none();
    }

    bool all_ready = true;
    for (py::handle m : self.attr("model")) all_ready = initialized(m) && all_ready;
    if (all_ready)
        self.attr("set_model_fitted")();
    else if (has(self, "is_fitted_"))
        py::delattr(self, "is_fitted_");
    return self;
}

py::object initialize_hw_multiplicative(py::object self, py::object model_col, py::object vals_df_array) {
    static const double kFractions[] = {0.99, 0.90, 0.80, 0.70, 0.50, 0.40, 0.30};
    bool model_initialized = false, valid = false;
    py::object all_args = self.attr("all_args");
    py::object model = self.attr("model");
    for (double fraction : kFractions) {
        py::float_ f(fraction);
        try {
            all_args["min_training_data"] = f;
            model[model_col] = new_model(self);
            py::object values = np().attr("asarray")(vals_df_array[model_col]).attr("tolist")();
            py::object m = model[model_col];
            m.attr("update_model")(self.attr("_timestamps"), values);
            model_initialized = initialized(m);
            valid = false;
            if (model_initialized) {
                py::object last = values[py::int_(-1)];
                py::object forecast = m.attr("forecast_at")(self.attr("get_last_updated")());
                if (vb::truth(self.attr("debug")))
                    py::print("Predictions == ", forecast, "Last value==", last, "min_training_data", f);
                valid = vb::truth(self.attr("is_prediction_valid")(last, forecast));
            }
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            logger().attr("warning")("Failed to train/update Model. %s", e.value());
        }
        if (model_initialized && valid) break;
    }
    if (!(model_initialized && valid)) {
        model[model_col].attr("reset_model")();
        logger().attr("warning")("Failed to train/update HW Multiplicative Model.");
    }
    return py::none();
}

}  // namespace velmora::cadence_models
