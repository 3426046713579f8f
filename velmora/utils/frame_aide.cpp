// velmora.utils.frame_aide: FrameAide, the checks and preparation a user's time-series
// frame goes through before training.  FrameAide.process_data runs the checks in a
// fixed order on one fresh, stateless instance and returns the prepared frame, the
// holdout, the holdout size and the resolved column positions; errors are raised with
// catalogue texts and warnings appended to the caller's list.
//
// The checks live in frame_aide_parts/: columns.cpp (request and column resolution),
// timestamps.cpp (timestamp parsing), ordering.cpp (time order, sampling regularity,
// holdout order and join), limits.cpp (row and column limits), holdout.cpp (user
// holdout checks), numeric.cpp (numeric conversion, missing values).
#include "frame_aide_parts/common.hpp"

namespace velmora::frame_aide {

vb::ModuleRef this_module;

namespace {

// Names imported from the constants module, in import order.
const char* const kConstantNames[] = {
    "DataType",
    "COLUMN_ROLE_TARGET",
    "COLUMN_ROLE_FEATURE",
    "COLUMN_ROLE_SUPPORTING_FEATURE",
    "COLUMN_ROLE_TIMESTAMP",
    "COLUMN_ROLE_ANOMALY_LABEL",
    "MIN",
    "MAX",
    "COLUMN",
    "ROW",
    "THRESHOLD",
    "HOLDOUT_MAX_RATIO",
    "HOLDOUT_MIN",
    "HOLDOUT_MAX",
    "INPUT_DATA_LIMITATION",
    "LEARNING_TYPE_TIMESERIES_FORECASTING",
    "LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION",
    "TSHIRT_SIZE_SMALL",
    "TSHIRT_SIZE_MEDIUM",
    "TSHIRT_SIZE_LARGE",
    "TSHIRT_SIZE_EXTRA_LARGE",
};

// Column arguments: a list stays as it is; -1 (by the value's own `!=`) means none;
// anything else becomes a one-element list.
py::object as_column_list(py::object columns) {
    if (PyList_Check(columns.ptr())) return columns;
    py::list result;
    if (vb::ne(columns, py::int_(-1))) result.append(columns);
    return result;
}

py::object process_data(py::object df, py::object learning_type, py::object target_columns, py::object feature_columns,
                        py::object timestamp_column, py::object anomaly_label_column, py::object holdout_size,
                        py::object user_holdout_df, py::object tshirt_size, py::object warn_msg) {
    expect_str(learning_type, "learning_type");
    expect_str(tshirt_size, "tshirt_size");
    expect_list(warn_msg, "warn_msg");

    py::object aide = global("FrameAide")();
    aide.attr("validate_input_params")(learning_type, target_columns, feature_columns, user_holdout_df, tshirt_size);

    target_columns = as_column_list(target_columns);
    feature_columns = as_column_list(feature_columns);

    holdout_size = aide.attr("validate_input_data")(df, learning_type, holdout_size, warn_msg, user_holdout_df);

    py::object role_target = global("COLUMN_ROLE_TARGET");
    py::object role_feature = global("COLUMN_ROLE_FEATURE");
    // Target references that cannot be resolved are reported like feature references:
    // dropping a misspelt target silently would fit fewer targets than were asked for.
    py::object target_column_indexes =
        aide.attr("get_cols_idx")(df, target_columns, role_target, learning_type, py::arg("warn_msg") = warn_msg);
    py::object feature_column_indexes =
        aide.attr("get_cols_idx")(df, feature_columns, role_feature, learning_type, py::arg("warn_msg") = warn_msg);
    aide.attr("validate_input_data_col_num")(learning_type, tshirt_size, target_column_indexes, feature_column_indexes);

    py::object timestamp_column_idx = py::int_(-1);
    py::object timestamp_column_name = py::none();
    if (!timestamp_column.is_none() && vb::ne(timestamp_column, py::int_(-1))) {
        py::list refs;
        refs.append(timestamp_column);
        timestamp_column_idx = aide.attr("get_cols_idx")(df, refs, global("COLUMN_ROLE_TIMESTAMP"), learning_type);
    }
    if (vb::ne(timestamp_column_idx, py::int_(-1))) {
        timestamp_column_name = df.attr("columns")[timestamp_column_idx];
        aide.attr("check_time_col_specified_twice")(timestamp_column_idx, timestamp_column_name, target_column_indexes,
                                                    role_target);
        aide.attr("check_time_col_specified_twice")(timestamp_column_idx, timestamp_column_name, feature_column_indexes,
                                                    role_feature);
    }

    const bool anomaly = is_anomaly(learning_type);
    py::object anomaly_label_column_idx = anomaly_label_column;
    if (!anomaly_label_column.is_none() && anomaly) {
        py::list refs;
        refs.append(anomaly_label_column);
        anomaly_label_column_idx =
            aide.attr("get_cols_idx")(df, refs, global("COLUMN_ROLE_ANOMALY_LABEL"), learning_type);
    }

    // Anomaly targets are value columns like the features and must be complete.
    if (anomaly) {
        aide.attr("str2float")(df, target_column_indexes, role_feature);
        aide.attr("check_missing")(df, target_column_indexes);
    } else {
        aide.attr("str2float")(df, target_column_indexes, role_target);
    }
    py::list feat_column_indexes;
    for (py::handle i : py::iter(feature_column_indexes))
        if (!vb::contains(target_column_indexes, i)) feat_column_indexes.append(i);
    aide.attr("str2float")(df, feat_column_indexes, role_feature);
    if (!anomaly_label_column_idx.is_none()) {
        py::list label;
        label.append(anomaly_label_column_idx);
        aide.attr("str2float")(df, label, global("COLUMN_ROLE_ANOMALY_LABEL"));
    }

    auto prepared = vb::unpack(aide.attr("process_data_by_time_col")(df, user_holdout_df, timestamp_column_name,
                                                                     learning_type, holdout_size, warn_msg),
                               3);
    df = prepared[0];
    user_holdout_df = prepared[1];
    holdout_size = prepared[2];
    df = aide.attr("validate_data_len")(df, learning_type, tshirt_size, warn_msg);

    return py::make_tuple(df, user_holdout_df, holdout_size, target_column_indexes, feature_column_indexes,
                          timestamp_column_idx, anomaly_label_column_idx);
}

}  // namespace

}  // namespace velmora::frame_aide

PYBIND11_MODULE(frame_aide, m) {
    namespace fa = velmora::frame_aide;
    namespace vb = velmora::bind;
    namespace py = pybind11;
    fa::this_module.set(m);

    m.attr("Union") = vb::import_from("typing", "Union");
    m.attr("Fraction") = vb::import_from("fractions", "Fraction");
    m.attr("datetime") = py::module_::import("datetime");
    m.attr("pd") = py::module_::import("pandas");
    m.attr("np") = py::module_::import("numpy");
    m.attr("Messages") = vb::import_from("velmora.utils.messages.messages", "Messages");
    for (const char* name : fa::kConstantNames) m.attr(name) = vb::import_from("velmora.utils.constants", name);

    static const char* const kProcessDataDoc =
        "Validates and prepares a time-series frame for training.\n\n"
        "Parameters:\n"
        "    df (pandas DataFrame, required): the training data, or the entire input when there is no "
        "separate holdout frame; text columns of numbers are converted in place.\n"
        "    learning_type (string, required): LEARNING_TYPE_TIMESERIES_FORECASTING or "
        "LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION.\n"
        "    target_columns (list, integer or string, required): the target columns' names or positions; "
        "-1 for none.\n"
        "    feature_columns (list, integer or string, required): the feature columns' names or positions; "
        "-1 for none.\n"
        "    timestamp_column (string or integer, required): the timestamp column, by name or position; "
        "None or -1 when there is none.\n"
        "    anomaly_label_column (string or integer, required): the anomaly-label column, by name or "
        "position (resolved for anomaly prediction only); None for none.\n"
        "    holdout_size (integer or float, required): the number of holdout rows, or their share of the "
        "rows.\n"
        "    user_holdout_df (pandas DataFrame, required): the user's own holdout frame, or None.\n"
        "    tshirt_size (string, required): the size class, which bounds the number of rows and columns.\n"
        "    warn_msg (list, required): the caller's warning list; warning texts are appended to it.\n\n"
        "Return:\n"
        "    tuple: seven values: the prepared frame, the holdout frame, the holdout size, the target "
        "positions, the feature positions, the timestamp position (-1 when there is no timestamp "
        "column) and the anomaly-label position (resolved for anomaly prediction, else as passed).\n\n"
        "Raises:\n"
        "    Exception: with a text of the message catalogue when a check fails.";
    using vb::arg;
    vb::ClassBuilder(m, "FrameAide")
        .staticmethod("process_data",
                      {arg("df"), arg("learning_type"), arg("target_columns"), arg("feature_columns"),
                       arg("timestamp_column"), arg("anomaly_label_column"), arg("holdout_size"),
                       arg("user_holdout_df"), arg("tshirt_size"), arg("warn_msg")},
                      &fa::process_data, kProcessDataDoc)
        .method("validate_input_data_col_num",
                {arg("learning_type"), arg("tshirt_size"), arg("target_columns", py::none()),
                 arg("feature_columns", py::none())},
                &fa::validate_input_data_col_num)
        .method("parse_time_col", {arg("data_df"), arg("time_col"), arg("data_type")}, &fa::parse_time_col)
        .method("validate_time_interval", {arg("df"), arg("time_col"), arg("warn_msg"), arg("data_type")},
                &fa::validate_time_interval)
        .method("check_user_holdout_newer", {arg("train_df"), arg("holdout_df"), arg("time_col")},
                &fa::check_user_holdout_newer)
        .method("validate_data_len", {arg("df"), arg("learning_type"), arg("tshirt_size"), arg("warn_msg")},
                &fa::validate_data_len)
        .method("validate_user_holdout_len",
                {arg("train_df"), arg("holdout_df"), arg("learning_type"), arg("holdout_size"), arg("warn_msg")},
                &fa::validate_user_holdout_len)
        .method("check_user_holdout_metadata", {arg("train_df"), arg("holdout_df")}, &fa::check_user_holdout_metadata)
        .method("check_missing",
                {arg("df"), arg("col_idx"), arg("missing_value", py::object(m.attr("np").attr("nan")))},
                &fa::check_missing)
        .method("validate_input_params",
                {arg("learning_type"), arg("target_columns"), arg("feature_columns"), arg("user_holdout_df"),
                 arg("tshirt_size")},
                &fa::validate_input_params)
        .method("validate_input_data",
                {arg("df"), arg("learning_type"), arg("holdout_size"), arg("warn_msg"), arg("holdout_df", py::none())},
                &fa::validate_input_data)
        .method("get_cols_idx",
                {arg("df"), arg("cols"), arg("col_role"), arg("learning_type"), arg("warn_msg", py::none())},
                &fa::get_cols_idx)
        .method("check_time_col_specified_twice",
                {arg("time_col_idx"), arg("time_col_name"), arg("other_col_idx"), arg("col_role")},
                &fa::check_time_col_specified_twice)
        .method("str2float", {arg("df"), arg("col_idx"), arg("col_role")}, &fa::str2float)
        .method(
            "process_data_by_time_col",
            {arg("df"), arg("holdout_df"), arg("time_col"), arg("learning_type"), arg("holdout_size"), arg("warn_msg")},
            &fa::process_data_by_time_col)
        .finish();
}
