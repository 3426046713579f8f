// CadenceModel prediction: the entry point, prediction from updated model copies, the
// sliding-window predictors and score.
#include <cmath>
#include <string>

#include "bind/feature_names.hpp"
#include "bind/future_rows.hpp"
#include "bind/row_names.hpp"
#include "bind/within.hpp"
#include "common.hpp"

namespace velmora::cadence_models {

namespace {

// The fitted-state test of every prediction: the catalogue's not-fitted text before any fit,
// and why a fit left no model to predict with where its models did not start.
void require_fitted(py::handle self) {
    try {
        global("check_is_fitted")(self, "is_fitted_", py::arg("msg") = message("VELMORA0056E"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        // A fit whose models did not start says why, not that fit was never called.
        py::object why = vb::getattr(self, "not_started_", py::none());
        if (vb::truth(why))
            vb::raise(vb::exc_Exception(),
                      "CadenceModel(algorithm=" + py::repr(self.attr("algorithm")).cast<std::string>() +
                          ") cannot predict: its last fit left a model that did not start: " +
                          py::str(why).cast<std::string>());
        vb::raise_with(vb::exc_Exception(), vb::str_of(e.value()));
    }
}

// The catalogue's refusal of NaN in the rows X, naming the first one's column and row of
// the caller's `given` (by time stamp where the rows have a time column).
void raise_if_nan(py::handle self, py::handle X, py::handle given, py::handle ts_col_loc) {
    py::object count = np().attr("count_nonzero")(np().attr("isnan")(X));
    if (!vb::gt(count, 0)) return;
    py::object ts =
        is_minus_one(ts_col_loc) ? column_setting(self, "ts_icol_loc") : py::reinterpret_borrow<py::object>(ts_col_loc);
    const std::string found = vb::non_finite_found(X, {}, vb::RowNames(given, ts), false);
    std::string text = message("VELMORA0067E").cast<std::string>();
    if (!found.empty()) text += " " + found + ".";
    vb::raise_with(vb::exc_Exception(), py::str(text));
}

long long rows_of(py::handle X) { return X.is_none() ? 0 : static_cast<long long>(py::len(X)); }

// Future exogenous rows: one per forecast step (more are cut) and one column per
// exogenous column, in the order of exog_column_indices (a frame's columns by the names
// they had in the fit frame), every value finite.  A
// forecaster without exogenous columns (every kind but the arimax ones, or an arimax
// model fitted without features) refuses any block: it would forecast as if none were
// given.
py::object checked_future_rows(py::handle self, py::handle rows, py::handle prediction_horizon) {
    py::object width = self.attr("n_features_");
    const bool takes_rows = vb::truth(self.attr("is_exogenous_pipeline_")) && vb::gt(width, 0);
    if (!takes_rows) {
        vb::FutureRowsWanted none;
        none.kind = "exogenous column";
        return vb::future_rows(rows, none);  // refuses, naming the shape given
    }
    py::object steps = is_minus_one(prediction_horizon) ? py::object(self.attr("prediction_horizon"))
                                                        : py::reinterpret_borrow<py::object>(prediction_horizon);
    vb::FutureRowsWanted want;
    want.steps = vb::to_index(steps);
    want.width = vb::to_index(width);
    want.kind = "exogenous column";
    want.order = vb::str_of(self.attr("exog_column_indices")).cast<std::string>();
    want.owner = self;
    want.names = vb::fitted_names_at(self, self.attr("exog_column_indices"));
    return vb::future_rows(rows, want);
}

// A forecast that is not a finite number is reported as NaN (never as a plausible value).
py::object finite_or_nan(py::object v) {
    double x = 0.0;
    if (vb::try_real(v, x) && !std::isfinite(x)) return py::float_(NAN);
    return v;
}

// The model whose time stamps date the forecasts: the started one updated last (the one
// get_last_updated reads), or None.  Every target is forecast at those dates, a target
// whose last rows had no value from its own last row, further ahead.
py::object clock_model(py::handle models) {
    py::object clock = py::none(), last = py::none();
    for (py::handle m : models) {
        if (!initialized(m)) continue;
        py::object t = m.attr("last_time_updated");
        if (last.is_none() || vb::gt(t, last)) {
            clock = py::reinterpret_borrow<py::object>(m);
            last = t;
        }
    }
    return clock;
}

// A target whose model did not start at fit has no forecast: NaN, said once per call by
// name (the others are forecast).
void warn_unstarted(py::handle self, py::handle models) {
    py::object why = vb::getattr(self, "targets_not_started_", py::none());
    std::string told;
    long long j = 0;
    for (py::handle m : models) {
        if (!initialized(m)) {
            py::int_ pj(j);
            const std::string text = !why.is_none() && vb::contains(why, pj)
                                          ? py::str(why[pj]).cast<std::string>()
                                          : "the engine model of target " + std::to_string(j) + " has not started";
            told += (told.empty() ? "" : "; ") + text;
        }
        ++j;
    }
    if (!told.empty())
        logger().attr("warning")("Forecasts of NaN for the targets whose model did not start at fit: %s",
                                 py::str(told));
}

// The forecast of one model at time t: NaN for a model that has not started.
py::object forecast_of(py::handle m, py::handle t) {
    if (!initialized(m)) return py::float_(NAN);
    return finite_or_nan(m.attr("forecast_at")(t));
}

// The time stamp of the forecast `steps` after the last training row: the date of that
// step on the calendar of the time stamps (a business day after a Friday is the Monday;
// months are steps whatever their length), else the last time stamp plus `steps` regular
// spacings (models without time_ahead, stand-ins for the engine's, step so too).
py::object forecast_time(py::handle self, py::handle models, py::handle clock, long long steps) {
    if (!clock.is_none() && vb::hasattr(clock, "time_ahead")) return clock.attr("time_ahead")(py::int_(steps));
    py::object t = self.attr("get_last_updated")(models);
    for (long long i = 0; i < steps; ++i) t = t + self.attr("get_train_interval")();
    return t;
}

}  // namespace

py::object predict_with_copies(py::object self, py::object X, py::object prediction_horizon, py::object ts_col_loc,
                               py::object prediction_type, py::object supporting_features, py::object& copies,
                               py::object* lowest, bool caller_rows, FedRows* fed) {
    backfill_old(self);
    py::object steps =
        is_minus_one(prediction_horizon) ? py::object(self.attr("prediction_horizon")) : prediction_horizon;
    if (!vb::gt(steps, 0) && is_minus_one(prediction_horizon))
        vb::raise(vb::exc_ValueError(),
                  "the forecaster's prediction_horizon must be a positive number of steps; it is " +
                      vb::str_of(steps).cast<std::string>() +
                      ": give prediction_horizon to predict, or set it with set_params");
    if (!vb::gt(steps, 0))
        vb::raise(vb::exc_ValueError(),
                  "prediction_horizon must be a positive number of steps (or -1 for the forecaster's own "
                  "prediction_horizon, " +
                      vb::str_of(self.attr("prediction_horizon")).cast<std::string>() + "); got " +
                      vb::str_of(prediction_horizon).cast<std::string>());
    if (!X.is_none()) {
        const py::object given = X;
        X = read_rows(self, X, ts_col_loc, caller_rows);
        X = global("check_array")(X, py::arg("dtype") = np().attr("float64"), py::arg("ensure_all_finite") = false,
                                  py::arg("ensure_2d") = false, py::arg("ensure_min_samples") = 0);
        raise_if_nan(self, X, given, ts_col_loc);
    }
    py::object sliding = global("Score").attr("PREDICT_SLIDING_WINDOW");
    if (vb::eq(lower(prediction_type), sliding)) {
        const char* which =
            vb::le(prediction_horizon, py::int_(1)) ? "predict_sliding_window" : "predict_multi_step_sliding_window";
        return self.attr(which)(py::arg("X") = X, py::arg("prediction_horizon") = prediction_horizon,
                                py::arg("ts_col_loc") = ts_col_loc,
                                py::arg("supporting_features") = supporting_features);
    }
    // The copies this call updates are its own: the attribute shows the last call's copies,
    // but another thread's call may replace it at any time.
    copies = self.attr("get_models_copy")();
    self.attr("model_update_predict") = copies;
    return forecast_on_copies(self, copies, X, prediction_horizon, ts_col_loc, supporting_features, py::int_(-1),
                              lowest, fed);
}

py::object predict(py::object self, py::object X, py::object prediction_horizon, py::object ts_col_loc,
                   py::object prediction_type, py::object supporting_features) {
    // Ctrl-C leaves the instance as it was (the copies it keeps of the last call).
    return vb::unchanged_if_stopped(self, [&] {
        py::object copies;
        return predict_with_copies(self, X, prediction_horizon, ts_col_loc, prediction_type, supporting_features,
                                   copies);
    });
}

py::object predict_on_history_single(py::object self, py::object X, py::object prediction_horizon,
                                     py::object ts_col_loc, py::object supporting_features, py::object ph_offset) {
    vb::check_feature_names(self, X);
    return forecast_on_copies(self, self.attr("model_update_predict"), X, prediction_horizon, ts_col_loc,
                              supporting_features, ph_offset);
}

py::object lowest_values(py::object series, py::object known) {
    py::object arr = np().attr("asarray")(series, py::arg("dtype") = np().attr("float64"));
    py::object lows;
    if (vb::to_index(arr.attr("ndim")) != 2) return known.is_none() ? py::object(py::list()) : known;
    if (vb::to_index(arr.attr("shape")[py::int_(1)]) == 0)
        lows = np().attr("full")(arr.attr("shape")[py::int_(0)], np().attr("nan"));
    else
        lows = np().attr("fmin").attr("reduce")(arr, py::arg("axis") = 1);  // NaN (a gap) is no value
    if (!known.is_none() && py::len(known) == py::len(lows))
        lows = np().attr("fmin")(lows, np().attr("asarray")(known, py::arg("dtype") = np().attr("float64")));
    return lows.attr("tolist")();
}

namespace {

// Forecasts (steps x targets, the caller's values) of the targets whose values seen were
// all at or above 0 (`lows`, lowest_values), held at 0 or above.
py::object held_at_zero(py::object out, py::object lows) {
    if (lows.is_none() || vb::to_index(out.attr("ndim")) != 2 ||
        vb::to_index(out.attr("shape")[py::int_(1)]) != static_cast<long long>(py::len(lows)))
        return out;
    py::object floor =
        np().attr("greater_equal")(np().attr("asarray")(lows, py::arg("dtype") = np().attr("float64")), py::int_(0));
    // maximum, not fmax: a NaN forecast (none to give) stays NaN, never a plausible 0
    return np().attr("where")(floor, np().attr("maximum")(out, py::float_(0.0)), out);
}

// Exogenous rows as the engine models read them: without the drivers fit left out
// (unused_drivers_, their positions among the drivers; forecasters saved before fit kept
// it left none out).
py::object engine_rows(py::handle self, py::object rows) {
    py::object unused = vb::getattr(self, "unused_drivers_", py::none());
    if (!vb::truth(unused)) return rows;
    py::list out;
    for (py::handle row : rows) {
        if (row.is_none()) {
            out.append(row);
            continue;
        }
        py::list kept;
        long long j = 0;
        for (py::handle v : row)
            if (!vb::contains(unused, py::int_(j++))) kept.append(v);
        out.append(kept);
    }
    return out;
}

}  // namespace

namespace {

// The rows given for an update, as the models take them: one time stamp per row (the time
// column's, in time order, or numbered on after `last` without one) and one series of
// values per target (ascending column order; logarithms under the log transform).
struct NewRows {
    py::list times;
    py::object series;  // targets x rows, the caller's values
    py::object values;  // the same as the models take them (a list of lists)
    long long ts_col = -1;
};

NewRows new_rows(py::handle self, py::handle X, py::handle given, py::handle ts_col_loc, py::handle last) {
    NewRows out;
    py::object ts_icol_loc = column_setting(self, "ts_icol_loc");
    py::object tci = column_setting(self, "target_column_indices");
    const long long cols = vb::to_index(X.attr("shape")[py::int_(1)]);
    const bool sized = vb::hasattr(ts_icol_loc, "__len__");
    const bool no_ts = (is_minus_one(ts_col_loc) && is_minus_one(ts_icol_loc)) || (sized && py::len(ts_icol_loc) == 0);
    const long long count = is_minus_one(tci) ? cols - (no_ts ? 0 : 1) : static_cast<long long>(py::len(tci));
    py::object n_targets = self.attr("n_targets_");
    auto check_count = [&] {
        if (vb::lt(py::int_(count), n_targets))
            vb::raise_with(vb::exc_RuntimeError(),
                           message("VELMORA0006E", py::make_tuple(py::str(py::int_(count)), py::str(n_targets))));
    };
    const long long n = static_cast<long long>(py::len(X));
    if (no_ts) {
        check_count();
        py::object start = py::reinterpret_borrow<py::object>(last) + py::int_(1);
        for (long long r = 0; r < n; ++r) out.times.append(start + py::int_(r));
    } else {
        py::object col = is_minus_one(ts_col_loc) ? ts_icol_loc : py::reinterpret_borrow<py::object>(ts_col_loc);
        if (vb::hasattr(col, "__len__")) col = col[py::int_(0)];
        out.ts_col = vb::to_index(col);
        if (out.ts_col < 0 || out.ts_col >= cols)
            vb::raise_with(vb::exc_RuntimeError(), message("VELMORA0005E", py::make_tuple(py::str(col))));
        check_count();
        py::object stamps = X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(out.ts_col))];
        check_time_order(self, stamps, out.ts_col, given);
        for (py::handle v : stamps) out.times.append(v);
    }
    py::list taken;
    for (long long c = 0; c < cols; ++c)
        if (is_minus_one(tci) ? c != out.ts_col : vb::contains(tci, py::int_(c))) taken.append(py::int_(c));
    out.series = X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), taken)].attr("T");
    py::object series = out.series;
    if (vb::truth(self.attr("log_transformed"))) {
        py::object L;
        {
            // A value below -2 is refused just below, in the package's own words.
            vb::Within quiet(np().attr("errstate")(py::arg("divide") = "ignore", py::arg("invalid") = "ignore"));
            L = log_of_values(series);
        }
        if (vb::truth(np().attr("isnan")(L).attr("any")())) vb::raise_with(vb::exc_Warning(), message("VELMORA0007E"));
        series = L;
    }
    out.values = series.attr("tolist")();
    return out;
}

void print_skipped_row(py::handle self, py::handle stamp, py::handle last) {
    py::print("Skipping Update model, current timestamp is older than previous one.");
    py::print("Current Timestamp", stamp_text(self, stamp), "Previous Timestamp was ", stamp_text(self, last));
}

// The rows of X (and their drivers) into the copies of an exogenous forecaster's models,
// as fit gave them the training rows: target values with their rows of drivers, no time
// stamps.  A row whose time stamp is not newer than the last one seen is skipped, as the
// other kinds skip it.  One batch per target; a batch the engine refuses goes in again
// row by row, each row it refuses skipped with a line saying so.
void feed_exogenous(py::handle self, py::handle updates, py::handle X, py::handle given, py::handle ts_col_loc,
                    py::object& lows, FedRows& fed) {
    py::object last = self.attr("get_last_updated")();
    NewRows rows = new_rows(self, X, given, ts_col_loc, last);
    lows = lowest_values(rows.series, lows);
    py::object exog = self.attr("exog_column_indices");
    const bool with_drivers = !exog.is_none() && !is_minus_one(exog) && py::len(exog) > 0 &&
                              vb::gt(self.attr("n_features_"), py::int_(0));
    py::object drivers = with_drivers ? self.attr("_get_exogenous_matrix")(X, exog, py::int_(rows.ts_col))
                                      : py::object(py::list());
    std::vector<long long> kept;
    const long long n = static_cast<long long>(py::len(rows.times));
    for (long long r = 0; r < n; ++r) {
        py::object stamp = rows.times[r];
        if (vb::lt(last, stamp)) {
            kept.push_back(r);
            fed.times.append(vb::int_of(stamp));
            last = stamp;
        } else {
            print_skipped_row(self, stamp, last);
        }
    }
    if (kept.empty()) return;
    py::list driver_rows, caller_rows;
    if (with_drivers) {
        for (long long r : kept) caller_rows.append(drivers[py::int_(r)]);
        driver_rows = engine_rows(self, caller_rows);
        fed.last_drivers = caller_rows[py::int_(-1)];
    }
    const long long n_t = vb::to_index(self.attr("n_targets_"));
    for (long long j = 0; j < n_t; ++j) {
        py::object model = updates[py::int_(j)];
        if (model.is_none()) continue;  // its model could not be made at fit
        py::list values;
        for (long long r : kept) values.append(vb::float_of(rows.values[py::int_(j)][py::int_(r)]));
        try {
            model.attr("update_model")(values, driver_rows);
            continue;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
        }
        for (std::size_t k = 0; k < kept.size(); ++k) {
            py::list one_value, one_row;
            one_value.append(values[k]);
            if (with_drivers) one_row.append(driver_rows[k]);
            try {
                model.attr("update_model")(one_value, one_row);
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_Exception)) throw;
                py::print("Skipping Update model, current Timestamp", stamp_text(self, fed.times[k]), "Current Value ",
                          py::str(values[k]));
            }
        }
    }
}

}  // namespace

py::object forecast_on_copies(py::object self, py::object updates, py::object X, py::object prediction_horizon,
                              py::object ts_col_loc, py::object supporting_features, py::object ph_offset,
                              py::object* lowest, FedRows* fed) {
    const py::object given = X;
    X = read_rows(self, X, ts_col_loc, false);  // the caller's rows were checked by the entry
    bool forecast_only = rows_of(X) == 0;
    py::object offset = py::int_(0);
    if (!forecast_only) {
        X = global("check_array")(X, py::arg("accept_sparse") = true);
        offset = is_minus_one(ph_offset) ? py::object(py::int_(rows_of(X))) : ph_offset;
    }
    py::dict d = dict_of(self);
    if (!d.contains("last_exogenous_values")) {
        d["last_exogenous_values"] = py::none();
        d["exog_column_indices"] = py::none();
    }
    if (!d.contains("n_targets_")) d["n_targets_"] = py::int_(py::len(column_setting(self, "target_column_indices")));

    // Fitted first: the future rows are checked against what fit found.
    require_fitted(self);
    py::list exog_rows;
    exog_rows.append(self.attr("last_exogenous_values"));
    py::object exog_list = exog_rows;
    if (!supporting_features.is_none())
        supporting_features = checked_future_rows(self, supporting_features, prediction_horizon);
    // The smallest value of each target, with those of the rows given here.
    py::object lows = vb::getattr(self, "lowest_values_", py::none());
    // The models the forecast steps ask: the fitted ones, or the copies the rows of X went into.
    py::object forecasters = self.attr("model");
    if (vb::truth(self.attr("is_exogenous_pipeline_"))) {
        py::object ts_col = is_minus_one(ts_col_loc) ? column_setting(self, "ts_icol_loc") : ts_col_loc;
        py::object horizon =
            vb::gt(prediction_horizon, 0) ? prediction_horizon : py::object(self.attr("prediction_horizon"));
        // New rows (predict, a refit) go into the copies with their drivers, and the
        // forecast starts after the last of them; the sliding-window predictors (a step
        // offset) forecast each row from the fitted models instead.
        FedRows own;
        const bool feeding = !forecast_only && is_minus_one(ph_offset);
        if (feeding) {
            if (updates.is_none())
                vb::raise(vb::exc_RuntimeError(), "the fitted engine models could not be copied for this prediction");
            FedRows& taken = fed ? *fed : own;
            feed_exogenous(self, updates, X, given, ts_col_loc, lows, taken);
            forecasters = updates;
            offset = py::int_(0);
            if (!taken.last_drivers.is_none()) {
                exog_rows = py::list();
                exog_rows.append(taken.last_drivers);
                exog_list = exog_rows;
            }
        }
        if (!supporting_features.is_none()) {
            py::object future = self.attr("_get_exogenous_matrix")(
                supporting_features, self.attr("exog_column_indices"), ts_col, py::arg("future_exog") = true);
            if (py::len(future) > 0) exog_list = future[py::slice(py::none(), horizon, py::none())];
        } else if (!forecast_only && !feeding) {
            py::object history = self.attr("_get_exogenous_matrix")(X, self.attr("exog_column_indices"), ts_col);
            if (py::len(history) > 0) exog_list = history[py::slice(-horizon, py::none(), py::none())];
        }
        exog_list = engine_rows(self, exog_list);
        forecast_only = true;
    }
    if (vb::truth(self.attr("debug"))) py::print(py::str(py::type::of(self)) + py::str(" predict \n X==") + py::str(X));

    py::list result;
    const bool exog_name = is_exogenous_name(self.attr("model_name"));
    py::object h = is_minus_one(prediction_horizon) ? py::object(self.attr("prediction_horizon")) : prediction_horizon;
    const long long steps = vb::to_index(h);
    if (forecast_only) {
        const long long n_rows = static_cast<long long>(py::len(exog_list));
        py::object clock = exog_name ? py::object(py::none()) : clock_model(forecasters);
        if (!exog_name) warn_unstarted(self, forecasters);
        try {
            for (long long i = 0; i < steps; ++i) {
                py::object t = exog_name ? py::object(py::none()) : forecast_time(self, forecasters, clock, i + 1);
                py::list row;
                for (py::handle m : forecasters) {
                    if (exog_name && m.is_none()) {
                        row.append(py::float_(NAN));
                    } else if (exog_name) {
                        py::object exog_row = exog_list[py::int_(i < n_rows ? i : n_rows - 1)];
                        row.append(finite_or_nan(m.attr("forecast_ahead")(py::int_(i + 1) + offset, exog_row)));
                    } else {
                        row.append(forecast_of(m, t));
                    }
                }
                result.append(row);
            }
        } catch (py::error_already_set& e) {
            // A forecast the engine cannot make is an error, not a shorter forecast.
            if (!e.matches(PyExc_Exception)) throw;
            logger().attr("warning")(e.value());
            throw;
        }
    } else {
        if (updates.is_none())
            vb::raise(vb::exc_RuntimeError(), "the fitted engine models could not be copied for this prediction");
        NewRows rows = new_rows(self, X, given, ts_col_loc, self.attr("get_last_updated")(updates));
        lows = lowest_values(rows.series, lows);
        if (vb::truth(self.attr("debug"))) py::print(py::str(py::type::of(self)) + py::str(" fit \n X==") + py::str(X));
        py::object last = self.attr("get_last_updated")(updates);
        const long long n_t = vb::to_index(self.attr("n_targets_"));
        const long long n = rows_of(X);
        // Each model takes the rows newer than its own last one: a target whose last rows
        // had no value takes the rows it lacks, the others skip them.
        std::vector<py::object> own_last;
        for (long long j = 0; j < n_t; ++j) {
            py::object m = updates[py::int_(j)];
            own_last.push_back(initialized(m) ? py::object(m.attr("last_time_updated")) : py::object(py::int_(-1)));
        }
        for (long long r = 0; r < n; ++r) {
            py::object stamp = rows.times[r];
            bool taken = false;
            for (long long j = 0; j < n_t; ++j) {
                if (updates[py::int_(j)].is_none() || !vb::lt(own_last[static_cast<std::size_t>(j)], stamp)) continue;
                taken = true;
                own_last[static_cast<std::size_t>(j)] = stamp;
                try {
                    updates[py::int_(j)].attr("update_model")(vb::int_of(stamp),
                                                              vb::float_of(rows.values[py::int_(j)][py::int_(r)]));
                } catch (py::error_already_set& e) {
                    if (!e.matches(PyExc_Exception)) throw;
                    py::print("Skipping Update model, current Timestamp", stamp_text(self, stamp), "Current Value ",
                              py::str(rows.values[py::int_(j)][py::int_(r)]));
                }
            }
            if (taken) {
                if (vb::lt(last, stamp)) last = stamp;
            } else {
                print_skipped_row(self, stamp, last);
            }
        }
        py::object clock = clock_model(updates);
        warn_unstarted(self, updates);
        for (long long i = 0; i < steps; ++i) {
            py::object t = forecast_time(self, updates, clock, i + 1);
            py::list row;
            for (py::handle m : updates) row.append(forecast_of(m, t));
            result.append(row);
        }
    }
    py::object out = np().attr("array")(result);
    // Under the log transform a target with no value below 0 is forecast at 0 or above: a
    // logarithm forecast far below the values (or one of -inf, from a forecast below -2)
    // would turn into values down to -2.
    if (vb::truth(self.attr("log_transformed"))) out = held_at_zero(np().attr("expm1")(out) - py::int_(1), lows);
    if (lowest) *lowest = lows;
    return out;
}

namespace {

py::object sliding(py::object self, py::object X, py::object prediction_horizon, py::object ts_col_loc,
                   py::object supporting_features, bool multi) {
    if (X.is_none())
        vb::raise(vb::exc_ValueError(), "sliding-window prediction needs the rows X to slide over, got None");
    require_fitted(self);
    // Each window position reads its exogenous values from its own row of X.
    vb::refuse_rows_over_X(supporting_features, "exogenous column",
                           vb::truth(self.attr("is_exogenous_pipeline_")) && vb::gt(self.attr("n_features_"), 0),
                           "sliding-window prediction");
    if (multi && vb::lt(prediction_horizon, py::int_(1)))
        vb::raise(vb::exc_ValueError(),
                  "multi-step sliding-window prediction needs a prediction_horizon of at least 1");
    const py::object given = X;
    X = np().attr("asarray")(read_rows(self, X, ts_col_loc), py::arg("dtype") = np().attr("float64"));
    raise_if_nan(self, X, given, ts_col_loc);
    py::list result;
    py::object ts_icol_loc = column_setting(self, "ts_icol_loc");
    if (is_minus_one(ts_col_loc) && !is_minus_one(ts_icol_loc)) ts_col_loc = ts_icol_loc[py::int_(0)];
    if (!is_minus_one(ts_col_loc)) {
        py::object col = vb::hasattr(ts_col_loc, "__len__") ? py::object(ts_col_loc[py::int_(0)]) : ts_col_loc;
        const long long c = vb::to_index(col);
        if (vb::to_index(X.attr("ndim")) == 2 && c >= 0 && c < vb::to_index(X.attr("shape")[py::int_(1)]))
            check_time_order(self, X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(c))], c,
                             given);
    }
    py::object copies = self.attr("get_models_copy")();
    if (copies.is_none())
        vb::raise(vb::exc_RuntimeError(), "the fitted engine models could not be copied for this prediction");
    self.attr("model_update_predict") = copies;
    const bool exog = vb::truth(self.attr("is_exogenous_pipeline_"));
    auto append_rows = [&](py::object block) {
        for (py::handle row : block) result.append(np().attr("asarray")(row).attr("tolist")());
    };
    if (!exog) {
        py::object opening = multi ? forecast_on_copies(self, copies, py::none(), prediction_horizon, ts_col_loc,
                                                        supporting_features, py::int_(-1))
                                   : forecast_on_copies(self, copies, py::none(), prediction_horizon, ts_col_loc,
                                                        py::none(), py::int_(-1));
        append_rows(opening);
    }
    const long long n = rows_of(X);
    const long long limit = multi ? n - vb::to_index(prediction_horizon) + 1 : n;
    for (long long i = 0; i < limit; ++i) {
        if (i + 1 == limit && !exog) continue;  // the last row gives no block of its own
        py::list one;
        one.append(X[py::int_(i)]);
        append_rows(forecast_on_copies(self, copies, one, prediction_horizon, ts_col_loc, py::none(), py::int_(i)));
    }
    return np().attr("array")(result);
}

}  // namespace

py::object predict_sliding_window(py::object self, py::object X, py::object prediction_horizon, py::object ts_col_loc,
                                  py::object supporting_features) {
    return vb::unchanged_if_stopped(
        self, [&] { return sliding(self, X, prediction_horizon, ts_col_loc, supporting_features, false); });
}

py::object predict_multi_step_sliding_window(py::object self, py::object X, py::object prediction_horizon,
                                             py::object ts_col_loc, py::object supporting_features) {
    return vb::unchanged_if_stopped(
        self, [&] { return sliding(self, X, prediction_horizon, ts_col_loc, supporting_features, true); });
}

// The negated adjusted SMAPE (higher is better) of the one-step sliding-window forecasts
// of X's rows against their target values (or against y, when given).
py::object score(py::object self, py::object X, py::object y, py::object sample_weight) {
    X = read_rows(self, X, py::int_(-1));
    py::object pred = self.attr("predict_sliding_window")(X, py::int_(1));
    py::object truth = y;
    if (truth.is_none()) {
        py::object arr = np().attr("asarray")(X, py::arg("dtype") = np().attr("float64"));
        py::object tci = column_setting(self, "target_column_indices");
        py::object ts = column_setting(self, "ts_icol_loc");
        const long long cols = vb::to_index(arr.attr("shape")[py::int_(1)]);
        long long ts_col = is_minus_one(ts) || py::len(ts) == 0 ? -1 : vb::to_index(ts[py::int_(0)]);
        py::list taken;
        for (long long c = 0; c < cols; ++c)
            if (is_minus_one(tci) ? c != ts_col : vb::contains(tci, py::int_(c))) taken.append(py::int_(c));
        truth = arr[py::make_tuple(py::slice(py::none(), py::none(), py::none()), taken)];
    }
    py::object err;
    if (sample_weight.is_none()) {
        err = global("CadenceKit").attr("adjusted_smape")(truth, pred);
    } else {
        py::object t = np().attr("asarray")(truth, py::arg("dtype") = np().attr("float64"));
        py::object p =
            np().attr("asarray")(pred, py::arg("dtype") = np().attr("float64")).attr("reshape")(t.attr("shape"));
        py::object den = np().attr("abs")(t) + np().attr("abs")(p);
        den = np().attr("where")(vb::compare(den, py::float_(1e-12), Py_LT), py::float_(1.0), den);
        py::object per_row =
            np().attr("nanmean")(py::float_(2.0) * np().attr("abs")(t - p) / den, py::arg("axis") = -1);
        err = py::float_(100.0) * np().attr("average")(per_row.attr("reshape")(-1), py::arg("weights") = sample_weight);
    }
    if (err.is_none())
        vb::raise(vb::exc_ValueError(), "score needs as many true values as forecasts (one per row and target)");
    return -err;
}

}  // namespace velmora::cadence_models
