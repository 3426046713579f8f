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
#include <algorithm>
#include <string>
#include <vector>

#include "bind/chained.hpp"
#include "frame_aide_parts/common.hpp"

namespace velmora::frame_aide {

// Handle to this module, set first in the module init below. It stands outside the unnamed
// namespace, so it has external linkage and other sources of velmora::frame_aide can refer to it.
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
    // The caller's own list is returned, not a copy, so a change to the result would reach the
    // caller. Otherwise "price" gives ["price"], 3 gives [3] and -1 gives an empty list. A tuple
    // is not a list and becomes a single element.
    if (PyList_Check(columns.ptr())) return columns;
    py::list result;
    if (vb::ne(columns, py::int_(-1))) result.append(columns);
    return result;
}

// A user holdout after the row cut: `joined` is the training rows followed by the holdout
// rows, of which the cut kept the last `kept`.  The holdout may hold its share of those
// rows: its first rows stay (those nearest the training data) and the newest training
// rows fill the rest, one stretch of `joined`.  Returns (frame, holdout frame, size).
std::vector<py::object> keep_user_holdout(py::object joined, py::object holdout_df, py::ssize_t kept,
                                          py::object learning_type, py::object holdout_size, py::object warn_msg) {
    // The subtraction relies on joined ending with every row of holdout_df; given stays the
    // original length even after holdout_df is shortened below.
    const long long given = static_cast<long long>(py::len(holdout_df));
    const long long training = static_cast<long long>(py::len(joined)) - given;
    py::object limits = global("INPUT_DATA_LIMITATION");
    long long allowed = given;
    if (vb::contains(limits, learning_type)) {
        py::object ratio = limits[learning_type][global("ROW")][global("HOLDOUT_MAX_RATIO")];
        // The holdout can be longer than everything the cut kept, so the length passed on is
        // capped: 6,000 holdout rows with 5,000 kept are passed as 5,000.
        allowed = holdout_rows_allowed(ratio, training, std::min<long long>(given, kept), kept);
        if (allowed < given) {
            auto shortened = vb::unpack(shorten_user_holdout(holdout_df, holdout_size, allowed, ratio, warn_msg), 2);
            holdout_df = shortened[0];
            holdout_size = shortened[1];
        }
    }
    // Worked example: 6,000 training and 3,000 holdout rows with 5,000 kept and 1,000 allowed
    // leave 4,000 places for training, so start is 6,000 - 4,000 = 2,000 and the frame is rows
    // 2,000 to 6,999. When training has fewer rows than the places left, start would be negative
    // and the slice would count from the end; 0 takes all the training rows instead, and the frame
    // is then shorter than kept.
    const long long start = std::max<long long>(0, training - (kept - allowed));
    py::object frame = joined.attr("iloc")[py::slice(start, training + allowed, 1)];
    return {frame, holdout_df, holdout_size};
}

// Column references are resolved to positions, values are converted in df itself, then the rows
// are sorted and joined, and the cut to the size class comes last. The stages build on each other:
// conversion takes positions, and the final holdout size depends on the number of rows left after
// the cut. Since conversion works on the caller's frame, a failure in a later step leaves df
// already changed.
py::object process_data(py::object df, py::object learning_type, py::object target_columns, py::object feature_columns,
                        py::object timestamp_column, py::object anomaly_label_column, py::object holdout_size,
                        py::object user_holdout_df, py::object tshirt_size, py::object warn_msg) {
    expect_str(learning_type, "learning_type");
    expect_str(tshirt_size, "tshirt_size");
    expect_list(warn_msg, "warn_msg");

    // The checks are called as attributes of a FrameAide instance rather than as C++ functions, so
    // a method replaced on the Python class takes effect in this run.
    py::object aide = global("FrameAide")();
    // Must see the column arguments as the caller gave them: as_column_list would turn None into
    // [None], and a missing argument could no longer be told from a given one.
    aide.attr("validate_input_params")(learning_type, target_columns, feature_columns, user_holdout_df, tshirt_size);

    target_columns = as_column_list(target_columns);
    feature_columns = as_column_list(feature_columns);

    // The holdout is sized from the rows that the size class lets training keep, which
    // are known only after the time order and the row cut below: the checks run here on
    // every row (their errors come first), and again on the rows kept when the cut drops
    // some.  Their warnings go where they would stand, from the run that decided.
    py::object asked_holdout = holdout_size;
    // A list can take warnings at a chosen place, so the holdout warnings are held back in a list
    // of their own. Anything else is passed to the checks as it is, and the merge at the end is
    // skipped.
    const bool collect = PyList_Check(warn_msg.ptr());
    // The length before any check has appended marks where the holdout warnings belong, ahead of
    // the column warnings that follow. The index stays right only while the steps in between
    // append to warn_msg and do not insert or remove.
    const py::ssize_t holdout_warnings_at = collect ? static_cast<py::ssize_t>(py::len(warn_msg)) : 0;
    py::object holdout_warnings = collect ? py::object(py::list()) : warn_msg;
    // Turns a share into a row count over all rows. holdout_size is overwritten by it, which is
    // why asked_holdout keeps the caller's value: a share of 0.2 has to be applied again to the
    // rows kept if the cut drops some.
    holdout_size = aide.attr("validate_input_data")(df, learning_type, holdout_size, holdout_warnings, user_holdout_df);

    py::object role_target = global("COLUMN_ROLE_TARGET");
    py::object role_feature = global("COLUMN_ROLE_FEATURE");
    // Target references that cannot be resolved are reported like feature references:
    // dropping a misspelt target silently would fit fewer targets than were asked for.
    py::object target_column_indexes =
        aide.attr("get_cols_idx")(df, target_columns, role_target, learning_type, py::arg("warn_msg") = warn_msg);
    py::object feature_column_indexes =
        aide.attr("get_cols_idx")(df, feature_columns, role_feature, learning_type, py::arg("warn_msg") = warn_msg);
    // Only target and feature positions are passed on, so the timestamp and label columns do not
    // count towards the column limit of the size class. The references have been resolved by now,
    // so names that matched nothing are not counted either.
    aide.attr("validate_input_data_col_num")(learning_type, tshirt_size, target_column_indexes, feature_column_indexes);

    // -1 is the marker for no timestamp column, both in the tests below and in the returned tuple,
    // where DataProcessor checks for a value of at least 0.
    py::object timestamp_column_idx = py::int_(-1);
    py::object timestamp_column_name = py::none();
    if (!timestamp_column.is_none() && vb::ne(timestamp_column, py::int_(-1))) {
        py::list refs;
        refs.append(timestamp_column);
        // The method takes a list of references, so the single one is wrapped. For this role it
        // returns one position rather than a list, which the comparison with -1 below relies on.
        timestamp_column_idx = aide.attr("get_cols_idx")(df, refs, global("COLUMN_ROLE_TIMESTAMP"), learning_type);
    }
    if (vb::ne(timestamp_column_idx, py::int_(-1))) {
        // The column may have been given by position, while the time ordering and the messages
        // work with its name.
        timestamp_column_name = df.attr("columns")[timestamp_column_idx];
        // Positions are compared, not the references as written, so a timestamp given as "date" is
        // still found when the feature list names the same column as 0.
        aide.attr("check_time_col_specified_twice")(timestamp_column_idx, timestamp_column_name, target_column_indexes,
                                                    role_target);
        aide.attr("check_time_col_specified_twice")(timestamp_column_idx, timestamp_column_name, feature_column_indexes,
                                                    role_feature);
    }

    const bool anomaly = is_anomaly(learning_type);
    // Starts as the value passed in and is replaced by a position only for anomaly prediction;
    // with any other learning type the returned tuple carries it back unchanged.
    py::object anomaly_label_column_idx = anomaly_label_column;
    if (!anomaly_label_column.is_none() && anomaly) {
        py::list refs;
        refs.append(anomaly_label_column);
        anomaly_label_column_idx =
            aide.attr("get_cols_idx")(df, refs, global("COLUMN_ROLE_ANOMALY_LABEL"), learning_type);
    }

    // Anomaly targets are value columns like the features and must be complete.
    if (anomaly) {
        // The order matters: str2float turns an empty text into NaN, and only then can
        // check_missing see it. A target column with the texts "1.5" and "" becomes 1.5 and NaN
        // and is refused.
        aide.attr("str2float")(df, target_column_indexes, role_feature);
        aide.attr("check_missing")(df, target_column_indexes);
    } else {
        // Forecasting targets get no check for missing values at this point; the role passed on
        // only changes the word used in an error message.
        aide.attr("str2float")(df, target_column_indexes, role_target);
    }
    // Columns already converted as targets are left out, so that a shared column is not handled
    // twice under two roles: targets [1, 2] and features [2, 3] leave [3]. feature_column_indexes
    // itself is not changed and is returned in full.
    py::list feat_column_indexes;
    for (py::handle i : py::iter(feature_column_indexes))
        if (!vb::contains(target_column_indexes, i)) feat_column_indexes.append(i);
    aide.attr("str2float")(df, feat_column_indexes, role_feature);
    if (!anomaly_label_column_idx.is_none()) {
        py::list label;
        label.append(anomaly_label_column_idx);
        aide.attr("str2float")(df, label, global("COLUMN_ROLE_ANOMALY_LABEL"));
    }

    // From this point df is the prepared frame with the holdout rows after the training rows. A
    // timestamp_column_name of None tells the method that there is no time column to sort by. The
    // holdout may already come back shortened, with a new size, so all three results have to
    // replace the old values.
    auto prepared = vb::unpack(aide.attr("process_data_by_time_col")(df, user_holdout_df, timestamp_column_name,
                                                                     learning_type, holdout_size, warn_msg),
                               3);
    df = prepared[0];
    user_holdout_df = prepared[1];
    holdout_size = prepared[2];
    // The uncut frame is kept for two reasons: its length shows whether the cut below dropped
    // rows, and keep_user_holdout picks its own stretch of rows from it.
    py::object joined = df;
    // The class limit counts training and holdout rows together: for size S, 4,500 training rows
    // and a holdout of 1,000 make 5,500, so the 500 oldest rows go.
    df = aide.attr("validate_data_len")(df, learning_type, tshirt_size, warn_msg);
    if (py::len(df) < py::len(joined)) {
        if (user_holdout_df.is_none()) {
            // A fresh list discards the holdout warnings of the first run, which were based on
            // rows that are no longer all there.
            holdout_warnings = collect ? py::object(py::list()) : warn_msg;
            try {
                // Uses the value the caller asked for, not the count from the first run. With a
                // share of 0.2, 10,000 rows and size class S, the first run works from 10,000 rows
                // and this one from 5,000. The result replaces the old count, so that it fits the
                // frame that is returned.
                holdout_size =
                    aide.attr("validate_input_data")(df, learning_type, asked_holdout, holdout_warnings, py::none());
            } catch (py::error_already_set& e) {
                // KeyboardInterrupt and SystemExit do not derive from Exception; they pass through
                // as they are, without the sentence about the size class.
                if (!e.matches(PyExc_Exception)) throw;
                // The limit's words count the rows kept, which the caller did not give.
                vb::raise_from(e, py::type::of(e.value()),
                               vb::str_of(e.value()).cast<std::string>() + " The size class " +
                                   vb::str_of(tshirt_size).cast<std::string>() + " keeps the most recent " +
                                   std::to_string(py::len(df)) + " of the " + std::to_string(py::len(joined)) +
                                   " rows, and the holdout is taken from them.");
            }
        } else {
            // The plain cut keeps the last rows of joined, which favours the holdout over the
            // training rows; a holdout as long as the limit would leave no training rows at all.
            // keep_user_holdout therefore picks another stretch of joined. The warnings of the
            // first run are kept in this branch, and a shortening can add to them.
            auto kept =
                keep_user_holdout(joined, user_holdout_df, py::len(df), learning_type, holdout_size, holdout_warnings);
            df = kept[0];
            user_holdout_df = kept[1];
            holdout_size = kept[2];
        }
    }
    // With two warnings in the list at the start and one column warning added since, two holdout
    // warnings go in at 2 and 3 and the column warning moves to 4. The index moves on only after
    // an insert, so their order is kept and a skipped one leaves no gap. A text already in the
    // list, even from an earlier call, is not added again.
    if (collect) {
        py::ssize_t at = holdout_warnings_at;
        // holdout_warnings is a list apart from warn_msg whenever this loop runs, so inserting
        // does not disturb the iteration.
        for (py::handle w : holdout_warnings)
            if (!vb::contains(warn_msg, w)) warn_msg.attr("insert")(at++, w);
    }

    // The order of these values is a contract: DataProcessor reads 0, 2, 3, 4 and 5 by index. The
    // positions were resolved on the caller's frame but are used on the prepared one, so the steps
    // in between must keep the column order.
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
    // np has to be in place before the class is built: the default missing_value of check_missing
    // is read from it.
    m.attr("np") = py::module_::import("numpy");
    m.attr("Messages") = vb::import_from("velmora.utils.messages.messages", "Messages");
    // process_data and keep_user_holdout ask for these names through global(); a constant they
    // start to use has to be added to kConstantNames and defined in the constants module.
    for (const char* name : fa::kConstantNames) m.attr(name) = vb::import_from("velmora.utils.constants", name);

    // The sentence on in-place change covers the str2float calls of process_data, which work on
    // the caller's frame before the sorted one exists; keep it in step if that order changes.
    static const char* const kProcessDataDoc =
        "Validates and prepares a time-series frame for training.\n\n"
        "Parameters:\n"
        "    df (pandas DataFrame, required): the training data, or the entire input when there is no "
        "separate holdout frame.  It is changed in place: text columns of numbers become numbers and the "
        "timestamp column becomes date-times (text without an offset stays naive; text with UTC offsets, and "
        "date-times in a time zone, become UTC); the prepared frame returned is a separate, sorted object.\n"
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
        "rows.  The holdout is sized from, and checked against, the rows kept: when the size class keeps only "
        "the most recent rows, a share is a share of those rows, and a user holdout may hold its allowed share "
        "of them.\n"
        "    user_holdout_df (pandas DataFrame, required): the user's own holdout frame, or None.\n"
        "    tshirt_size (string, required): the size class, which bounds the number of rows and columns.\n"
        "    warn_msg (list, required): the caller's warning list; warning texts are appended to it.\n\n"
        "Return:\n"
        "    tuple: seven values: the prepared frame, the holdout frame, the holdout size, the target "
        "positions, the feature positions, the timestamp position (-1 when there is no timestamp "
        "column) and the anomaly-label position (resolved for anomaly prediction, else as passed).\n\n"
        "Raises:\n"
        "    Exception: with a text of the message catalogue when a check fails.";
    static const char* const kValidateInputDataColNumDoc =
        "Checks the number of columns a request uses against the column maximum of its size class.\n"
        "\n"
        "Parameters:\n"
        "    learning_type (string, required): LEARNING_TYPE_TIMESERIES_FORECASTING or "
        "LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION.\n"
        "    tshirt_size (string, required): the size class, whose limits bound the column count.\n"
        "    target_columns (list, optional): the target column positions (default None).\n"
        "    feature_columns (list, optional): the feature column positions (default None).\n"
        "\n"
        "Return:\n"
        "    None.\n"
        "\n"
        "Raises:\n"
        "    Exception: with a text of the message catalogue when there are more columns than the size class allows.";
    // Rows can disappear in this step, so a row count taken before the timestamps are parsed can
    // be higher than the length of the prepared frame.
    static const char* const kParseTimeColDoc =
        "Turns the timestamp column of a frame into values that can be sorted and subtracted, in place.\n"
        "\n"
        "Rows without a timestamp are removed; numeric timestamps stay as they are; text timestamps are parsed "
        "(day-first when only that reading fits every value; mixed UTC offsets become UTC); date-time columns are "
        "localised to UTC.\n"
        "\n"
        "Parameters:\n"
        "    data_df (pandas DataFrame, required): the frame, changed in place.\n"
        "    time_col (string, required): the timestamp column's name.\n"
        "    data_type (DataType, required): which frame this is (training, holdout or input), named in messages.\n"
        "\n"
        "Return:\n"
        "    None.\n"
        "\n"
        "Raises:\n"
        "    Exception: with a text of the message catalogue when the timestamps cannot be read.";
    static const char* const kValidateTimeIntervalDoc =
        "Checks that a time-sorted frame is sampled regularly enough.\n"
        "\n"
        "Parameters:\n"
        "    df (pandas DataFrame, required): the frame, sorted by time.\n"
        "    time_col (string, required): the timestamp column's name.\n"
        "    warn_msg (list, required): the caller's warning list; a warning about irregular spacing is appended to "
        "it (never for a frame of one or two rows: a single step cannot vary).\n"
        "    data_type (DataType, required): which frame this is, named in messages.\n"
        "\n"
        "Return:\n"
        "    None.\n"
        "\n"
        "Raises:\n"
        "    Exception: with a text of the message catalogue when all the timestamps of two rows or more are "
        "equal.";
    static const char* const kCheckUserHoldoutNewerDoc =
        "Checks that the user's holdout frame starts after the training data ends.\n"
        "\n"
        "Parameters:\n"
        "    train_df (pandas DataFrame, required): the training frame, sorted by time.\n"
        "    holdout_df (pandas DataFrame, required): the holdout frame, sorted by time.\n"
        "    time_col (string, required): the timestamp column's name.\n"
        "\n"
        "Return:\n"
        "    None.\n"
        "\n"
        "Raises:\n"
        "    Exception: with a text of the message catalogue when the holdout is not newer than the training data.";
    static const char* const kValidateDataLenDoc =
        "Checks the number of training rows against the limits of the learning type and size class.\n"
        "\n"
        "Too few rows raise; few rows give a warning; more rows than the size class allows keep only the most recent "
        "ones.\n"
        "\n"
        "Parameters:\n"
        "    df (pandas DataFrame, required): the training frame.\n"
        "    learning_type (string, required): LEARNING_TYPE_TIMESERIES_FORECASTING or "
        "LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION.\n"
        "    tshirt_size (string, required): the size class, which bounds the number of rows.\n"
        "    warn_msg (list, required): the caller's warning list; warning texts are appended to it.\n"
        "\n"
        "Return:\n"
        "    pandas DataFrame: the frame, or its most recent rows when it is longer than allowed.\n"
        "\n"
        "Raises:\n"
        "    Exception: with a text of the message catalogue when there are too few rows.";
    // In process_data this cap comes before the row cut; keep_user_holdout applies the limit again
    // to the rows kept, so a holdout can be shortened twice in one run.
    static const char* const kValidateUserHoldoutLenDoc =
        "Caps the user's holdout at its allowed share of the rows kept (the training rows and the holdout rows\n"
        "that stay).\n"
        "\n"
        "A longer holdout keeps its first rows, and a warning is appended.\n"
        "\n"
        "Parameters:\n"
        "    train_df (pandas DataFrame, required): the training frame.\n"
        "    holdout_df (pandas DataFrame, required): the holdout frame, sorted by time.\n"
        "    learning_type (string, required): the learning type, whose limits give the allowed share.\n"
        "    holdout_size (integer or float, required): the holdout size asked for.\n"
        "    warn_msg (list, required): the caller's warning list; warning texts are appended to it.\n"
        "\n"
        "Return:\n"
        "    tuple: the holdout frame (its first rows when it was capped) and the holdout size (its new row count when "
        "it was capped, else as given).";
    // Order counts: training columns a, b and holdout columns b, a are refused, since positions
    // resolved on the training frame must mean the same columns in the holdout.
    static const char* const kCheckUserHoldoutMetadataDoc =
        "Checks that the user's holdout frame has the training frame's columns, by count and by name in order.\n"
        "\n"
        "Parameters:\n"
        "    train_df (pandas DataFrame, required): the training frame.\n"
        "    holdout_df (pandas DataFrame, required): the holdout frame.\n"
        "\n"
        "Return:\n"
        "    None.\n"
        "\n"
        "Raises:\n"
        "    Exception: with a text of the message catalogue when the columns differ.";
    static const char* const kCheckMissingDoc =
        "Refuses a frame in which one of the given columns holds a missing value.\n"
        "\n"
        "Parameters:\n"
        "    df (pandas DataFrame, required): the frame, read only.\n"
        "    col_idx (list, required): the column positions to check.\n"
        "    missing_value (any, optional): the value that counts as missing (default numpy's NaN).\n"
        "\n"
        "Return:\n"
        "    None.\n"
        "\n"
        "Raises:\n"
        "    Exception: with a text of the message catalogue naming the first column with missing values.";
    static const char* const kValidateInputParamsDoc =
        "Checks the description of a training request before any data is read.\n"
        "\n"
        "The learning type must be known, the column arguments it needs must be given, a user holdout frame is refused "
        "for anomaly prediction, and the size class must be one of the supported ones.\n"
        "\n"
        "Parameters:\n"
        "    learning_type (string, required): LEARNING_TYPE_TIMESERIES_FORECASTING or "
        "LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION.\n"
        "    target_columns (list, integer or string, required): the target columns, or None.\n"
        "    feature_columns (list, integer or string, required): the feature columns, or None.\n"
        "    user_holdout_df (pandas DataFrame, required): the user's own holdout frame, or None.\n"
        "    tshirt_size (string, required): the size class.\n"
        "\n"
        "Return:\n"
        "    None.\n"
        "\n"
        "Raises:\n"
        "    Exception: with a text of the message catalogue when a check fails.";
    // process_data may call this twice: on all rows, and again on the rows kept when the size
    // class drops some and there is no user holdout.
    static const char* const kValidateInputDataDoc =
        "Checks that data is present and the holdout size is within the limits of the learning type.\n"
        "\n"
        "A user holdout frame is checked for the training frame's columns first.\n"
        "\n"
        "Parameters:\n"
        "    df (pandas DataFrame, required): the training frame.\n"
        "    learning_type (string, required): LEARNING_TYPE_TIMESERIES_FORECASTING or "
        "LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION.\n"
        "    holdout_size (integer or float, required): a row count, or a share of the rows below 1.\n"
        "    warn_msg (list, required): the caller's warning list; warning texts are appended to it.\n"
        "    holdout_df (pandas DataFrame, optional): the user's own holdout frame (default None).\n"
        "\n"
        "Return:\n"
        "    integer: the holdout size as a row count.\n"
        "\n"
        "Raises:\n"
        "    Exception: with a text of the message catalogue when a check fails.";
    // The return type depends on the role, and process_data relies on it: it compares the
    // timestamp result with -1 as a single value and loops over the feature result.
    static const char* const kGetColsIdxDoc =
        "Resolves column references of one role (names or positions, freely mixed) to column positions of a frame.\n"
        "\n"
        "References that match nothing give a warning; the role's rule on an empty result applies.\n"
        "\n"
        "Parameters:\n"
        "    df (pandas DataFrame, required): the frame whose columns are searched.\n"
        "    cols (list, required): the column references.\n"
        "    col_role (string, required): the role of the columns (target, feature, timestamp or anomaly label).\n"
        "    learning_type (string, required): the learning type, which decides whether an empty result is allowed.\n"
        "    warn_msg (list, optional): the caller's warning list (default None); warning texts are appended to it.\n"
        "\n"
        "Return:\n"
        "    list or integer: the positions (target and feature roles), or one position (timestamp and anomaly-label "
        "roles).\n"
        "\n"
        "Raises:\n"
        "    Exception: with a text of the message catalogue when a required role resolves to nothing.";
    static const char* const kCheckTimeColSpecifiedTwiceDoc =
        "Refuses a timestamp column that is also listed among the columns of another role.\n"
        "\n"
        "Parameters:\n"
        "    time_col_idx (integer, required): the timestamp column's position.\n"
        "    time_col_name (string, required): the timestamp column's name, used in the message.\n"
        "    other_col_idx (list, required): the positions of the other role's columns.\n"
        "    col_role (string, required): the other role, used in the message.\n"
        "\n"
        "Return:\n"
        "    None.\n"
        "\n"
        "Raises:\n"
        "    Exception: with a text of the message catalogue when the timestamp column is among them.";
    static const char* const kStr2floatDoc =
        "Turns the given columns that hold numbers as text into float columns, in place.\n"
        "\n"
        "Double quotes around a value are removed and an empty text becomes NaN; columns that are not text columns are "
        "left untouched.\n"
        "\n"
        "Parameters:\n"
        "    df (pandas DataFrame, required): the frame, changed in place.\n"
        "    col_idx (list, required): the column positions to convert.\n"
        "    col_role (string, required): the role of those columns, used in the message.\n"
        "\n"
        "Return:\n"
        "    pandas DataFrame: the same frame.\n"
        "\n"
        "Raises:\n"
        "    Exception: with a text of the message catalogue naming a column whose text is not a number.";
    // The holdout rows come last in the returned frame; keep_user_holdout and DataProcessor both
    // rely on that when they work out where training ends.
    static const char* const kProcessDataByTimeColDoc =
        "Puts the data in time order and joins the user's holdout to it.\n"
        "\n"
        "With a timestamp column: refuses repeated timestamps in the training frame, parses the timestamps of every "
        "frame, sorts by time, checks the sampling regularity and that the holdout is newer than the training data. A "
        "given holdout frame then passes the holdout length check and its rows are appended after the training rows.\n"
        "\n"
        "Parameters:\n"
        "    df (pandas DataFrame, required): the training frame, or the whole input when there is no holdout frame.\n"
        "    holdout_df (pandas DataFrame, required): the user's own holdout frame, or None.\n"
        "    time_col (string, required): the timestamp column's name, or None when there is none.\n"
        "    learning_type (string, required): the learning type, handed to the holdout length check.\n"
        "    holdout_size (integer or float, required): the holdout size, handed to the holdout length check.\n"
        "    warn_msg (list, required): the caller's warning list; warning texts are appended to it.\n"
        "\n"
        "Return:\n"
        "    tuple: three values: the frame to train on (the holdout rows after the training rows), the holdout frame "
        "(None when none was given) and the holdout size.\n"
        "\n"
        "Raises:\n"
        "    Exception: with a text of the message catalogue when a check fails.";
    using vb::arg;
    // process_data is static and makes its own instance, so a caller needs no FrameAide object.
    // The argument names are part of the interface: prep_data passes them by keyword, so a rename
    // has to be made there too. The list for process_data has to follow the order of the C++
    // parameters.
    vb::ClassBuilder(m, "FrameAide")
        .staticmethod("process_data",
                      {arg("df"), arg("learning_type"), arg("target_columns"), arg("feature_columns"),
                       arg("timestamp_column"), arg("anomaly_label_column"), arg("holdout_size"),
                       arg("user_holdout_df"), arg("tshirt_size"), arg("warn_msg")},
                      &fa::process_data, kProcessDataDoc)
        .method("validate_input_data_col_num",
                {arg("learning_type"), arg("tshirt_size"), arg("target_columns", py::none()),
                 arg("feature_columns", py::none())},
                &fa::validate_input_data_col_num, kValidateInputDataColNumDoc)
        .method("parse_time_col", {arg("data_df"), arg("time_col"), arg("data_type")}, &fa::parse_time_col,
                kParseTimeColDoc)
        .method("validate_time_interval", {arg("df"), arg("time_col"), arg("warn_msg"), arg("data_type")},
                &fa::validate_time_interval, kValidateTimeIntervalDoc)
        .method("check_user_holdout_newer", {arg("train_df"), arg("holdout_df"), arg("time_col")},
                &fa::check_user_holdout_newer, kCheckUserHoldoutNewerDoc)
        .method("validate_data_len", {arg("df"), arg("learning_type"), arg("tshirt_size"), arg("warn_msg")},
                &fa::validate_data_len, kValidateDataLenDoc)
        .method("validate_user_holdout_len",
                {arg("train_df"), arg("holdout_df"), arg("learning_type"), arg("holdout_size"), arg("warn_msg")},
                &fa::validate_user_holdout_len, kValidateUserHoldoutLenDoc)
        .method("check_user_holdout_metadata", {arg("train_df"), arg("holdout_df")}, &fa::check_user_holdout_metadata,
                kCheckUserHoldoutMetadataDoc)
        .method("check_missing",
                {arg("df"), arg("col_idx"), arg("missing_value", py::object(m.attr("np").attr("nan")))},
                &fa::check_missing, kCheckMissingDoc)
        .method("validate_input_params",
                {arg("learning_type"), arg("target_columns"), arg("feature_columns"), arg("user_holdout_df"),
                 arg("tshirt_size")},
                &fa::validate_input_params, kValidateInputParamsDoc)
        .method("validate_input_data",
                {arg("df"), arg("learning_type"), arg("holdout_size"), arg("warn_msg"), arg("holdout_df", py::none())},
                &fa::validate_input_data, kValidateInputDataDoc)
        .method("get_cols_idx",
                {arg("df"), arg("cols"), arg("col_role"), arg("learning_type"), arg("warn_msg", py::none())},
                &fa::get_cols_idx, kGetColsIdxDoc)
        .method("check_time_col_specified_twice",
                {arg("time_col_idx"), arg("time_col_name"), arg("other_col_idx"), arg("col_role")},
                &fa::check_time_col_specified_twice, kCheckTimeColSpecifiedTwiceDoc)
        .method("str2float", {arg("df"), arg("col_idx"), arg("col_role")}, &fa::str2float, kStr2floatDoc)
        .method(
            "process_data_by_time_col",
            {arg("df"), arg("holdout_df"), arg("time_col"), arg("learning_type"), arg("holdout_size"), arg("warn_msg")},
            &fa::process_data_by_time_col, kProcessDataByTimeColDoc)
        .finish();
}
