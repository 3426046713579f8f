// velmora.utils.reserve_cut: the holdout split of the forecasting road and of anomaly
// prediction.  make_holdout_split checks three argument types and hands the rest to the
// splitter of the learning type: _split_data_4ts runs the data checks of
// FrameAide.process_data and cuts the prepared frame into training rows and the last
// holdout rows (the holdout inputs prefixed by `lookback_window` training rows);
// _split_data_4tsad has the data processor prepare and split anomaly data.  Both number
// the rows of every piece and return one of four tuple forms.
#include <string>

#include "bind/column_args.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::reserve_cut {
namespace {

// Filled in when the module is imported, before any function can run. The functions below look up
// their collaborators through it by name at call time, so replacing a module attribute from Python
// takes effect on the next call.
vb::ModuleRef this_module;

py::object np() { return vb::import("numpy"); }

// Run by make_holdout_split and again by both splitters, because the splitters are also registered
// as module functions and can be called directly, without passing through make_holdout_split.
void check_argument_types(py::handle learning_type, py::handle tshirt_size, py::handle warn_msg) {
    vb::check_exact_type(learning_type, "learning_type", reinterpret_cast<PyObject*>(&PyUnicode_Type));
    vb::check_exact_type(tshirt_size, "tshirt_size", reinterpret_cast<PyObject*>(&PyUnicode_Type));
    vb::check_exact_type(warn_msg, "warn_msg", reinterpret_cast<PyObject*>(&PyList_Type));
}

// Half-open like the row slices, so the same two bounds give matching rows and positions: (80,
// 100) yields 80 to 99, and equal bounds yield an empty array.
py::object range_array(long long start, long long stop) { return np().attr("arange")(start, stop); }

// The tuple form chosen by the two flags, from the eight pieces of a split.
py::tuple split_result(py::object X_train, py::object X_test, py::object y_train, py::object y_test,
                       py::object X_train_indices, py::object X_test_indices, py::object y_train_indices,
                       py::object y_test_indices, py::handle return_only_holdout, py::handle return_indices) {
    // The flags are judged by Python truthiness, so they need not be real booleans. The forms have
    // 4, 2, 8 or 4 elements, and two of them share the length 4: holdout pieces with their
    // indices, and all pieces without indices. A caller therefore can't tell the forms apart by
    // length and must unpack according to the flags it passed.
    if (vb::truth(return_only_holdout)) {
        if (vb::truth(return_indices)) return py::make_tuple(X_test, y_test, X_test_indices, y_test_indices);
        return py::make_tuple(X_test, y_test);
    }
    if (vb::truth(return_indices))
        return py::make_tuple(X_train, X_test, y_train, y_test, X_train_indices, X_test_indices, y_train_indices,
                              y_test_indices);
    return py::make_tuple(X_train, X_test, y_train, y_test);
}

// The columns at `positions` of the prepared frame as a float64 matrix of at least one column.
py::object float_matrix(py::handle frame, py::list positions) {
    py::object all = vb::steal_result(PySlice_New(nullptr, nullptr, nullptr));
    // Selects by position, not by label, so duplicate or non-string column names do no harm. The
    // positions may come in any order, and the matrix columns follow that order.
    py::object values = frame.attr("iloc")[py::make_tuple(all, positions)].attr("to_numpy")();
    const py::ssize_t width = py::len(positions) == 0 ? 1 : static_cast<py::ssize_t>(py::len(positions));
    // The explicit row count and width keep the result two-dimensional even for a single column:
    // 100 rows and one target give shape (100, 1), not (100,). A value that can't be converted to
    // float64 raises here.
    return values.attr("astype")(np().attr("float64")).attr("reshape")(py::len(frame), width);
}

// On a numpy array this gives a view, not a copy, so pieces cut from the same matrix share memory.
// The stop row is excluded, and a negative bound would count from the end, so callers must pass
// checked bounds.
py::object slice_rows(py::handle matrix, long long start, long long stop) {
    return matrix[vb::steal_result(PySlice_New(py::int_(start).ptr(), py::int_(stop).ptr(), nullptr))];
}

py::object split_4ts(py::object dataset, py::object target_columns, py::object learning_type, py::object holdout_size,
                     py::object feature_columns, py::object timestamp_column, py::object lookback_window,
                     py::object return_only_holdout, py::object test_dataset, py::object tshirt_size,
                     py::object warn_msg, py::object return_indices) {
    check_argument_types(learning_type, tshirt_size, warn_msg);
    // Both column arguments are normalised before process_data receives them, so what follows
    // doesn't depend on an iterator that an earlier read has already used up.
    target_columns = vb::positions_read_once(target_columns);
    feature_columns = vb::positions_read_once(feature_columns);
    // Needed even though the registered default is also 20: make_holdout_split passes its own
    // test_size on, and that is None when the caller leaves it out.
    if (holdout_size.is_none()) holdout_size = py::int_(20);
    if (warn_msg.is_none()) warn_msg = py::list();

    // Passed by keyword, so the call depends on the parameter names of process_data and not on
    // their order. The class is looked up in the module at each call.
    py::object prepared =
        this_module.get("FrameAide")
            .attr("process_data")(
                py::arg("df") = dataset, py::arg("learning_type") = learning_type,
                py::arg("target_columns") = target_columns, py::arg("feature_columns") = feature_columns,
                py::arg("timestamp_column") = timestamp_column, py::arg("anomaly_label_column") = py::none(),
                py::arg("holdout_size") = holdout_size, py::arg("user_holdout_df") = test_dataset,
                py::arg("tshirt_size") = tshirt_size, py::arg("warn_msg") = warn_msg);
    py::object frame = prepared[py::int_(0)];
    // The cut uses the row count that process_data returns, not the holdout_size argument.
    // Likewise, the target and feature positions below come from its result, because they must
    // refer to the prepared frame and not to the caller's.
    const long long holdout = vb::to_index(prepared[py::int_(2)]);
    py::list targets(prepared[py::int_(3)]);
    py::list features(prepared[py::int_(4)]);

    // Inputs: the feature columns, then the targets that are not features already.
    py::list data_positions;
    for (py::handle f : features) data_positions.append(f);
    // Skipping targets that are already features keeps a column from appearing twice in X. With
    // features [1, 2] and targets [2, 3], X takes columns [1, 2, 3] while y takes [2, 3].
    for (py::handle t : targets)
        if (!vb::contains(features, t)) data_positions.append(t);
    py::object X = float_matrix(frame, data_positions);
    py::object y = float_matrix(frame, targets);

    const long long rows = static_cast<long long>(py::len(frame));
    // With 100 prepared rows and a holdout of 20, this is 80: rows 0 to 79 train and rows 80 to 99
    // are held out. The check below lets both extremes through, a holdout of 0 and a holdout of
    // all rows.
    const long long training_size = rows - holdout;
    if (holdout < 0 || training_size < 0)
        vb::raise(vb::exc_ValueError(), "the holdout of " + std::to_string(holdout) + " rows does not fit in the " +
                                            std::to_string(rows) + " prepared rows");
    // A lookback that is negative or longer than the training rows would cut the holdout
    // inputs from the wrong rows (a negative slice start counts from the end), so that
    // rows and positions disagree: refused.
    long long lookback = 0;
    if (!vb::try_index(lookback_window, lookback))
        vb::raise(vb::exc_TypeError(), "lookback_window must be an integer, got " +
                                           py::str(py::type::of(lookback_window).attr("__name__")).cast<std::string>());
    // The upper bound is inclusive: with 80 training rows a lookback of 80 starts the holdout
    // inputs at row 0. When the holdout takes every row, only a lookback of 0 passes.
    if (lookback < 0 || lookback > training_size)
        vb::raise(vb::exc_ValueError(), "lookback_window must be between 0 and the number of training rows (" +
                                            std::to_string(training_size) + "), got " + std::to_string(lookback));

    py::object X_train = slice_rows(X, 0, training_size);
    py::object y_train = slice_rows(y, 0, training_size);
    py::object X_train_indices = range_array(0, training_size);
    py::object y_train_indices = range_array(0, training_size);
    // Starts `lookback` rows before the holdout, so X_test is longer than y_test by that many
    // rows. With 100 rows, a holdout of 20 and a lookback of 5, X_test covers rows 75 to 99 (25
    // rows) and y_test rows 80 to 99 (20 rows). Rows 75 to 79 are also in X_train and share its
    // memory, so writing to one changes the other.
    py::object X_test = slice_rows(X, training_size - lookback, rows);
    py::object y_test = slice_rows(y, training_size, rows);
    // Must use the same bounds as the X_test slice, so that entry i is the row position of
    // X_test[i], lookback rows included.
    py::object X_test_indices = range_array(training_size - lookback, rows);
    py::object y_test_indices = range_array(training_size, rows);
    return split_result(X_train, X_test, y_train, y_test, X_train_indices, X_test_indices, y_train_indices,
                        y_test_indices, return_only_holdout, return_indices);
}

py::object split_4tsad(py::object dataset, py::object learning_type, py::object holdout_size,
                       py::object feature_columns, py::object timestamp_column, py::object,
                       py::object return_only_holdout, py::object test_dataset, py::object tshirt_size,
                       py::object warn_msg, py::object return_indices) {
    check_argument_types(learning_type, tshirt_size, warn_msg);
    // The positions are the targets and the features both: an iterator is read once.
    feature_columns = vb::positions_read_once(feature_columns);
    // The default here is the float 0.2, where the forecasting splitter uses the integer 20. This
    // is why make_holdout_split forwards a None test_size unchanged and leaves the choice to the
    // splitter.
    if (holdout_size.is_none()) holdout_size = py::float_(0.2);
    if (warn_msg.is_none()) warn_msg = py::list();

    py::dict kw;  // in the processor's keyword order
    kw["df"] = dataset;
    kw["holdout_param"] = holdout_size;
    kw["evaluation_param"] = py::none();
    // The same positions go in as targets and as features, so the columns to be predicted are also
    // the inputs.
    kw["target_columns"] = feature_columns;
    kw["feature_columns"] = feature_columns;
    kw["timestamp_column"] = timestamp_column;
    kw["anomaly_label_column"] = py::none();
    kw["random_state"] = this_module.get("GLOBAL_DEFAULT_SEED");
    // Read as a regular expression, this is a character class matching one comma, one pipe or one
    // tab; inside the brackets the pipe is a literal character, not an alternation.
    kw["sep"] = py::str("[,|\t]");
    kw["engine"] = py::str("python");
    kw["skiprows"] = py::int_(0);
    kw["tshirt_size"] = tshirt_size;
    kw["holdout_df"] = test_dataset;
    kw["return_timestamp_column"] = py::bool_(false);
    kw["learning_type"] = learning_type;
    // A new processor is built for each call, so no split state carries over between calls.
    // prep_data has to come before the two getters, which hand out the pieces it prepared.
    py::object processor = this_module.get("DataProcessor")(**kw);
    processor.attr("prep_data")(dataset, py::arg("warn_msg") = warn_msg);
    std::vector<py::object> train = vb::unpack(processor.attr("get_x_y_train")(), 2);
    std::vector<py::object> test = vb::unpack(processor.attr("get_x_y_test")(), 2);
    const auto len = [](const py::object& v) { return static_cast<long long>(py::len(v)); };
    // Holdout positions continue where the training positions stop: 80 training and 20 holdout
    // rows are numbered 0 to 79 and 80 to 99. X and y are counted separately, each from its own
    // lengths. The ranges are built even when return_indices is false, so all four pieces must
    // have a length.
    return split_result(train[0], test[0], train[1], test[1], range_array(0, len(train[0])),
                        range_array(len(train[0]), len(train[0]) + len(test[0])), range_array(0, len(train[1])),
                        range_array(len(train[1]), len(train[1]) + len(test[1])), return_only_holdout, return_indices);
}

py::object make_holdout_split(py::object dataset, py::object target_columns, py::object learning_type,
                              py::object test_size, py::object feature_columns, py::object timestamp_column,
                              py::object lookback_window, py::object return_only_holdout, py::object test_dataset,
                              py::object tshirt_size, py::object warn_msg, py::object return_indices) {
    check_argument_types(learning_type, tshirt_size, warn_msg);
    // Creates the list only when the caller gave none; a caller's own list is passed on as the
    // same object.
    if (warn_msg.is_none()) warn_msg = py::list();
    py::object forecasting = this_module.get("LEARNING_TYPE_TIMESERIES_FORECASTING");
    py::object anomaly = this_module.get("LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION");
    // The splitter is fetched by name from the module, so a replacement set there is used. The
    // arguments are positional and must stay in the order in which the splitter is registered
    // below.
    if (vb::eq(learning_type, forecasting))
        return this_module.get("_split_data_4ts")(dataset, target_columns, learning_type, test_size, feature_columns,
                                                  timestamp_column, lookback_window, return_only_holdout, test_dataset,
                                                  tshirt_size, warn_msg, return_indices);
    // This splitter takes no target_columns, so from learning_type on every argument sits one
    // place earlier than in the forecasting call.
    if (vb::eq(learning_type, anomaly))
        return this_module.get("_split_data_4tsad")(dataset, learning_type, test_size, feature_columns,
                                                    timestamp_column, lookback_window, return_only_holdout,
                                                    test_dataset, tshirt_size, warn_msg, return_indices);
    // An unknown learning type is refused here, where the mistake is, rather than answered
    // with None that fails later when the caller unpacks it.
    py::object supported = vb::str_of(forecasting) + py::str("  or ") + vb::str_of(anomaly);
    vb::raise_with(vb::exc_ValueError(),
                   vb::get_message(this_module, "VELMORA0068E", py::make_tuple(supported, learning_type)));
}

}  // namespace
}  // namespace velmora::reserve_cut

PYBIND11_MODULE(reserve_cut, m) {
    using namespace velmora::reserve_cut;
    // Comes first because the functions registered below depend on this reference when they are
    // called.
    this_module.set(m);
    py::object constants = py::module_::import("velmora.utils.constants");
    // Copied onto this module because the functions read the constants from here, and because the
    // two learning types serve as argument defaults below. The copy must therefore precede the
    // registrations.
    for (const char* name :
         {"LEARNING_TYPE_TIMESERIES_FORECASTING", "LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION", "GLOBAL_DEFAULT_SEED"})
        m.attr(name) = constants.attr(name);
    m.attr("Messages") = vb::import_from("velmora.utils.messages.messages", "Messages");
    // The attribute names are part of the contract: split_4ts and split_4tsad look up these
    // classes by exactly these strings.
    m.attr("FrameAide") = vb::import_from("velmora.utils.frame_aide", "FrameAide");
    m.attr("DataProcessor") = vb::import_from("velmora.utils.data_processor", "DataProcessor");

    // Read once at import to serve as defaults. make_holdout_split reads the attributes again at
    // each call for its comparison, so changing an attribute later alters the comparison but not
    // the default.
    const py::object forecasting = m.attr("LEARNING_TYPE_TIMESERIES_FORECASTING");
    const py::object anomaly = m.attr("LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION");
    vb::def(m, "make_holdout_split",
            {vb::arg("dataset"), vb::arg("target_columns", py::none()), vb::arg("learning_type", forecasting),
             vb::arg("test_size", py::none()), vb::arg("feature_columns", py::none()),
             vb::arg("timestamp_column", py::none()), vb::arg("lookback_window", 0),
             vb::arg("return_only_holdout", false), vb::arg("test_dataset", py::none()), vb::arg("tshirt_size", "L"),
             vb::arg("warn_msg", py::none()), vb::arg("return_indices", true)},
            &make_holdout_split,
            "Training and holdout arrays of a time-series frame, with the row positions of each.\n\n"
            "Forecasting: the data checks of FrameAide.process_data, then X (the feature columns and the\n"
            "targets that are not features) and y (the targets) cut into training rows and the last test_size\n"
            "rows (20 when None); the holdout X is prefixed by lookback_window training rows.  Anomaly\n"
            "prediction: the split of the data processor (test_size 0.2 when None).  Returns (X_train, X_test,\n"
            "y_train, y_test, X_train_indices, X_test_indices, y_train_indices, y_test_indices), without the\n"
            "indices when return_indices is false, and only the holdout pieces when return_only_holdout is true.\n"
            "The indices are positions in the sorted copy that the checks prepare, not in the caller's row order;\n"
            "like FrameAide.process_data, the checks convert the caller's timestamp column to date-times in\n"
            "place.  An unknown learning type raises ValueError.");
    // The underscored name must stay registered, since make_holdout_split finds this function
    // through the module and not by a direct C++ call. Reordering these arguments means changing
    // that positional call and the signature of split_4ts as well.
    vb::def(
        m, "_split_data_4ts",
        {vb::arg("dataset"), vb::arg("target_columns", py::none()), vb::arg("learning_type", anomaly),
         vb::arg("holdout_size", 20), vb::arg("feature_columns", py::none()), vb::arg("timestamp_column", py::none()),
         vb::arg("lookback_window", 0), vb::arg("return_only_holdout", false), vb::arg("test_dataset", py::none()),
         vb::arg("tshirt_size", "L"), vb::arg("warn_msg", py::none()), vb::arg("return_indices", true)},
        &split_4ts, "The forecasting holdout split (see make_holdout_split).");
    // Also reached by name from make_holdout_split, so its name and argument order are tied to
    // that call and to the signature of split_4tsad.
    vb::def(m, "_split_data_4tsad",
            {vb::arg("dataset"), vb::arg("learning_type", anomaly), vb::arg("holdout_size", 0.2),
             vb::arg("feature_columns", py::none()), vb::arg("timestamp_column", py::none()),
             vb::arg("lookback_window", 0), vb::arg("return_only_holdout", false), vb::arg("test_dataset", py::none()),
             vb::arg("tshirt_size", "L"), vb::arg("warn_msg", py::none()), vb::arg("return_indices", true)},
            &split_4tsad, "The anomaly-prediction holdout split by the data processor (see make_holdout_split).");
}
