// Shared declarations of velmora.tolmar.cadence_models (the engine forecaster CadenceModel).
#pragma once

#include <string>
#include <vector>

#include "bind/chained.hpp"
#include "bind/row_names.hpp"
#include "bind/toolkit.hpp"

namespace velmora::cadence_models {

namespace py = pybind11;
namespace vb = velmora::bind;

extern vb::ModuleRef this_module;

// A module global read now; NameError "name '<name>' is not defined" when the module
// has none (the engine names stay unbound when the engine failed to load).
py::object global(const char* name);
py::object np();
py::object logger();

// Messages.get_message(*values, message_id=id).
py::object message(const char* id, py::tuple values = py::tuple());

// ln(v + 2) of every value of `raw` (numpy's log1p(1 + v)), except that a value beyond the
// largest the engine takes stays as it is, for the engine to refuse in its own words: its
// logarithm (about 690 for the largest double, a fault marker some systems write) would be
// taken, and would leave the forecasts, e^f - 2, far from every reading.
py::object log_of_values(py::object raw);

bool is_exogenous_name(py::handle name);  // name in EXOGENOUS_MODELS (the live module set)
py::object lower(py::handle text);
// The algorithm's name lower-cased; anything but text is refused with a TypeError that
// names the algorithms there are.  The constructor and set_params keep any value (the
// estimator protocol checks parameters when fitting): fitting and the factory refuse it.
py::object algorithm_text(py::handle algorithm);
bool exogenous_algorithm(py::handle algorithm);  // text naming a member of EXOGENOUS_MODELS
bool is_minus_one(py::handle v);                 // v == -1
// A column setting (ts_icol_loc, target_column_indices, feature_column_indices) as the
// code reads it: -1, or a list of positions; one position given as a number is the list
// of that position.  Anything else is a TypeError that names the setting.
py::object column_setting(py::handle self, const char* name);
py::dict dict_of(py::handle self);   // the instance __dict__
// The engine model's is_initialized(), as a truth; None (a target of several whose model
// could not be made at fit) has not started.
bool initialized(py::handle model);
// Attributes that instances saved by older versions lack, set to the values of such
// instances (difference_all_data False) where absent; fit and predict call it.
void backfill_old(py::handle self);

// The share of the rows a model starts on when no size is given: all of them but one
// (for up to a million rows), so that fit starts a model on the rows it was given.
constexpr double kAllButOne = 0.999999;
// A fraction v of N samples as a count: v x N rounded to 14 decimals, then truncated.
py::object scaled(py::object v, py::object N);

// The engine keywords the user gave (constructor and set_params), never those fitting
// derives; all_args rebuilt from them, the algorithm and its type.
py::dict engine_kwargs(py::handle self);
void reset_all_args(py::handle self);
// Fit refuses (TypeError) an engine keyword the user gave that no algorithm's model takes,
// naming it and the keywords the chosen algorithm's model takes; one of another
// algorithm's models (a search over algorithms shares its settings) is logged as unread.
// Keywords of the forecaster itself and those a ForecastingPipeline meant for its
// gap-filling step pass.
void check_engine_keywords(py::handle self);
// exog_column_indices and n_features_ from the feature and target column lists.
void derive_exogenous_columns(py::handle self);
// The same, for the constructor and set_params: column settings that are no column lists
// leave no exogenous columns instead of raising (fit refuses them).
void derive_exogenous_columns_when_valid(py::handle self);

// X as the engine reads it: datetime columns (numpy datetime64, pandas datetimes, with or
// without a zone) become integer time stamps in milliseconds since 1970-01-01 UTC;
// numbers are kept; a column of text is refused with a ValueError naming it.  Anything
// else (None, numeric arrays, lists of numbers) is returned as it is.  The refusal names the
// row by `time_column`'s stamp, else as vb::RowNames names it, and the estimator `who` the
// caller holds; in a column the estimator does not use (not among the positions `used`;
// None: it uses every column) it says so, and to leave the column out of X.
py::object numeric_rows(py::object X, py::handle time_column = py::none(), const std::string& who = "CadenceModel",
                        py::handle used = py::none());
// numeric_rows of the caller's rows, refused first (ValueError naming the column) when a
// column read as a target or a feature holds dates: they would be modelled as numbers.
// `ts_col_loc` is a prediction's time column (-1: the forecaster's ts_icol_loc).  A
// frame is checked against the names the fit saw (check_feature_names, once fitted) unless
// `caller_rows` is false: rows this call has read already, read again.
py::object read_rows(py::handle self, py::object X, py::handle ts_col_loc, bool caller_rows = true);
// Column names given in the settings that take positions (ts_icol_loc and the column
// lists) are refused, naming the positions they have in X.
void refuse_named_settings(py::handle self, py::handle X);
// The time zone of the time column `ts_icol_loc` of a pandas frame of zoned datetimes
// (its zone object), else None.
py::object time_column_zone(py::handle X, py::handle ts_icol_loc);
// Rows come in time order: a ValueError names the first row (of `stamps`, the time column
// `ts_col` of the caller's rows) whose time stamp is earlier than that of the row before
// it, and says to sort the rows by that column.  Repeated time stamps pass (the engine
// leaves out each later row with one, with a warning).
void check_time_order(py::handle self, py::handle stamps, long long ts_col, py::handle X);
// Whether the time column (the first entry of ts_icol_loc) of the caller's X holds dates;
// fit keeps it in _dated_stamps, beside the column's zone in _time_zone.
bool dated_time_column(py::handle X, py::handle ts_icol_loc);
// A time stamp of the engine (milliseconds since 1970 for a column of dates) as the
// caller's time column gave it: a date (with its zone) when fit was given dates, else the
// number.
std::string stamp_text(py::handle self, py::handle stamp);

// model.cpp: construction, accessors, queries, the factory, identity, persistence
py::object init(py::object self, py::object algorithm, py::object algorithm_type, py::object ts_icol_loc,
                py::object prediction_horizon, py::object log_transformed, py::object lookback_win,
                py::object target_column_indices, py::object feature_column_indices, py::object debug,
                py::object difference_all_data, py::object disable_difference, py::object diff_eta, py::object kwargs);
py::object get_params(py::object self, py::object deep);
py::object is_prediction_valid(py::object self, py::object true_value, py::object predicted_value);
py::object get_train_size(py::object self);
py::object get_last_updated(py::object self, py::object models);
py::object get_train_interval(py::object self);
py::object set_params(py::object self, py::object params);
py::object get_model(py::object self, py::object kw_args);
py::object get_exogenous_matrix(py::object self, py::object X, py::object fci, py::object ts_col, py::object future);
py::object get_model_id(py::object cls, py::object algorithm_name, py::object params);
py::object state_of(py::object self);
py::object restore_state(py::object self, py::object state);
py::object get_estimators(py::object cls, py::object log_transform, py::object target_column_indices,
                          py::object time_column_index, py::object prediction_horizon, py::object lookback_win);
py::object get_models_copy(py::object self, py::object verbose);
py::object get_param_dist(py::object cls);

// fit.cpp
py::object fit(py::object self, py::object X, py::object y, py::object reset);
py::object initialize_hw_multiplicative(py::object self, py::object model_col, py::object vals_df_array);
// The same; returns why the model did not start (empty when it did).
std::string start_hw_multiplicative(py::object self, py::object model_col, py::object vals_df_array);

// predict.cpp
py::object predict(py::object self, py::object X, py::object prediction_horizon, py::object ts_col_loc,
                   py::object prediction_type, py::object supporting_features);
py::object predict_sliding_window(py::object self, py::object X, py::object prediction_horizon, py::object ts_col_loc,
                                  py::object supporting_features);
py::object predict_multi_step_sliding_window(py::object self, py::object X, py::object prediction_horizon,
                                             py::object ts_col_loc, py::object supporting_features);
py::object predict_on_history_single(py::object self, py::object X, py::object prediction_horizon,
                                     py::object ts_col_loc, py::object supporting_features, py::object ph_offset);
// What the rows given to the copies of an exogenous forecaster (an arimax kind) fed into
// them: the time stamps of the rows taken (rows not newer than the last one seen are
// skipped), and the caller's drivers of the last of them (None when none was taken).
// A refit keeps both: they are where the models now stand.
struct FedRows {
    py::list times;
    py::object last_drivers = py::none();
};

// predict, with the model copies it made and updated left in `copies` (the attribute
// model_update_predict may hold another thread's by then).
// With `lowest`, the smallest value of each target the copies have seen (lowest_values).
// `caller_rows` as for read_rows (false: a refit's rows, read already).
py::object predict_with_copies(py::object self, py::object X, py::object prediction_horizon, py::object ts_col_loc,
                               py::object prediction_type, py::object supporting_features, py::object& copies,
                               py::object* lowest = nullptr, bool caller_rows = true, FedRows* fed = nullptr);
// predict_on_history_single on the given model copies instead of model_update_predict.
py::object forecast_on_copies(py::object self, py::object updates, py::object X, py::object prediction_horizon,
                              py::object ts_col_loc, py::object supporting_features, py::object ph_offset,
                              py::object* lowest = nullptr, FedRows* fed = nullptr);
// The smallest value of each target (a list, NaN where it has none): of `series` (one row
// of the caller's values per target) and of `known` (such a list, or None), whichever is
// smaller.  Kept as lowest_values_: forecasts under the log transform of a target with no
// value below 0 are held at 0 or above.
py::object lowest_values(py::object series, py::object known);
py::object score(py::object self, py::object X, py::object y, py::object sample_weight);

}  // namespace velmora::cadence_models
