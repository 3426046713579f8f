// Shared pieces of velmora.utils.frame_aide: the module handle, module globals read at
// call time, catalogue errors and warnings, argument checks and Python-semantics
// helpers used by every check of FrameAide.
#pragma once

#include "bind/toolkit.hpp"

namespace velmora::frame_aide {

namespace py = pybind11;
namespace vb = velmora::bind;

// This module, for names looked up in its namespace on every call (Messages, pd, np,
// the constants): users and tests may replace them.
extern vb::ModuleRef this_module;

inline py::object global(const char* name) { return this_module.get(name); }

// Raises Exception(Messages.get_message(*values, message_id=id)).
[[noreturn]] void raise_message(const char* message_id, py::tuple values = py::tuple());

// Appends Messages.get_message(*values, message_id=id) to warn_msg.  A warn_msg of None
// means the caller keeps no list: the warning is dropped instead of failing the call.
void append_warning(py::handle warn_msg, const char* message_id, py::tuple values = py::tuple());

// Exact-type entry checks: the value must be exactly a str (or a list), or None.
void expect_str(py::handle value, const char* param);
// A column label of the time column: a str or None, or an integer label (a frame made from
// an array, `pd.DataFrame(array)`, is labelled 0, 1, 2, ...); anything else is refused as
// expect_str refuses it.
void expect_label(py::handle value, const char* param);
void expect_list(py::handle value, const char* param);

// Python operators, conversions and unpacking come from the toolkit (bind/values.hpp):
// vb::eq, vb::ne, vb::lt, vb::le, vb::gt, vb::contains, vb::int_of, vb::float_of,
// vb::str_of, vb::unpack.

// Learning-type tests against the constants, read now.
bool is_forecasting(py::handle learning_type);
bool is_anomaly(py::handle learning_type);

// The most rows of a user holdout of `given` rows that stay within the allowed share
// `ratio` of the rows kept, h <= ratio * min(train + h, cap): the training rows (`train`
// of them) fill the rows kept up to `cap`, the size class's row limit.
long long holdout_rows_allowed(py::handle ratio, long long train, long long given, long long cap);
// A user holdout cut to its first `allowed` rows, with its warning: (frame, size), the
// size the allowed share when `holdout_size` is a share, else `allowed`.
py::tuple shorten_user_holdout(py::object holdout_df, py::object holdout_size, long long allowed, py::object ratio,
                               py::object warn_msg);

// ------------------------------------------------------------- the checks of FrameAide
// Each receives the instance first; the instance carries no state and only serves to
// call the other checks, through attribute lookup, as a Python method would.

py::object validate_input_data_col_num(py::object self, py::object learning_type, py::object tshirt_size,
                                       py::object target_columns, py::object feature_columns);
py::object parse_time_col(py::object self, py::object data_df, py::object time_col, py::object data_type);
py::object validate_time_interval(py::object self, py::object df, py::object time_col, py::object warn_msg,
                                  py::object data_type);
py::object check_user_holdout_newer(py::object self, py::object train_df, py::object holdout_df, py::object time_col);
py::object validate_data_len(py::object self, py::object df, py::object learning_type, py::object tshirt_size,
                             py::object warn_msg);
py::object validate_user_holdout_len(py::object self, py::object train_df, py::object holdout_df,
                                     py::object learning_type, py::object holdout_size, py::object warn_msg);
py::object check_user_holdout_metadata(py::object self, py::object train_df, py::object holdout_df);
py::object check_missing(py::object self, py::object df, py::object col_idx, py::object missing_value);
py::object validate_input_params(py::object self, py::object learning_type, py::object target_columns,
                                 py::object feature_columns, py::object user_holdout_df, py::object tshirt_size);
py::object validate_input_data(py::object self, py::object df, py::object learning_type, py::object holdout_size,
                               py::object warn_msg, py::object holdout_df);
py::object get_cols_idx(py::object self, py::object df, py::object cols, py::object col_role, py::object learning_type,
                        py::object warn_msg);
py::object check_time_col_specified_twice(py::object self, py::object time_col_idx, py::object time_col_name,
                                          py::object other_col_idx, py::object col_role);
py::object str2float(py::object self, py::object df, py::object col_idx, py::object col_role);
py::object process_data_by_time_col(py::object self, py::object df, py::object holdout_df, py::object time_col,
                                    py::object learning_type, py::object holdout_size, py::object warn_msg);

}  // namespace velmora::frame_aide
