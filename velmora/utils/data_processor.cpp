// velmora.utils.data_processor: DataProcessor, the data preparation and time-ordered
// training/holdout split behind the anomaly road of the holdout split.  It runs the data
// checks of FrameAide.process_data for its learning type and keeps the prepared frame;
// the holdout is its last rows.
#include <string>

#include "bind/reading.hpp"
#include "bind/toolkit.hpp"
#include "bind/within.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::data_processor {
namespace {

// Handle to this extension module. The module init sets it before the class is built, and
// prep_data fetches FrameAide through it under the name the init stores, so the two names have to
// stay the same.
vb::ModuleRef this_module;

// Attribute names in the order of the constructor's arguments. init pairs them by position alone,
// so this list and the argument list given to the class builder at the end must keep the same
// names in the same order; a swap would store values under the wrong attribute.
const char* const kParams[] = {"df",
                               "holdout_param",
                               "evaluation_param",
                               "target_columns",
                               "feature_columns",
                               "timestamp_column",
                               "anomaly_label_column",
                               "random_state",
                               "sep",
                               "engine",
                               "skiprows",
                               "tshirt_size",
                               "holdout_df",
                               "return_timestamp_column",
                               "learning_type"};

py::object init(py::args a) {
    py::object self = a[0];
    // a[0] is the new object and the arguments follow it, so name k takes a[k + 1]: k = 0 stores
    // a[1] as df and k = 14 stores a[15] as learning_type. The values are stored as given; the
    // data checks wait for prep_data.
    for (std::size_t k = 0; k < std::size(kParams); ++k) self.attr(kParams[k]) = a[k + 1];
    self.attr("prepared_") = py::none();
    return py::none();
}

// Reads the frame if a name was given, runs FrameAide.process_data with the stored settings and
// keeps the whole result for get_x_y_train and get_x_y_test. The settings are read at call time,
// so an attribute changed after construction counts. If a check raises, prepared_ keeps what it
// held before the call.
py::object prep_data(py::object self, py::object df, py::object warn_msg) {
    py::object pd = vb::import("pandas");
    // A file name is read with the processor's reading options; a named pipe or a device is
    // refused, not waited on or read without end.
    // The file is read through the descriptor that was checked; what pandas works out from
    // a name (a home folder "~", the compression of "data.csv.gz") is worked out here, and an
    // address ("https://...") is left to pandas as it is.
    if (py::isinstance<py::str>(df) || py::isinstance(df, vb::import_attr("os", "PathLike"))) {
        py::object name = vb::import("os").attr("fspath")(df);
        // The substring test is for text names only: fspath may return bytes, and asking bytes
        // whether they contain a str raises TypeError.
        const bool address = py::isinstance<py::str>(name) && name.attr("__contains__")("://").cast<bool>();
        if (!address) name = vb::import("os").attr("path").attr("expanduser")(name);
        // Inferred from the name before the file is opened, since read_csv is later given a file
        // object: data.csv.gz gives gzip, data.csv gives None.
        py::object compression = vb::import_attr("pandas.io.common", "infer_compression")(name, "infer");
        auto read = [&](py::handle source) {
            return pd.attr("read_csv")(source, py::arg("sep") = self.attr("sep"),
                                       py::arg("engine") = self.attr("engine"),
                                       py::arg("skiprows") = self.attr("skiprows"),
                                       py::arg("compression") = compression);
        };
        if (address) {
            df = read(name);
        } else {
            py::object file = vb::open_for_reading(name, "rb");
            vb::Within closed(file);
            df = read(file);
        }
    }
    if (!py::isinstance(df, pd.attr("DataFrame")))
        vb::raise(vb::exc_TypeError(), "prep_data needs a pandas DataFrame or a CSV file name, got " +
                                           py::str(py::type::of(df).attr("__name__")).cast<std::string>());
    py::object result =
        this_module.get("FrameAide")
            .attr("process_data")(py::arg("df") = df, py::arg("learning_type") = self.attr("learning_type"),
                                  py::arg("target_columns") = self.attr("target_columns"),
                                  py::arg("feature_columns") = self.attr("feature_columns"),
                                  py::arg("timestamp_column") = self.attr("timestamp_column"),
                                  py::arg("anomaly_label_column") = self.attr("anomaly_label_column"),
                                  py::arg("holdout_size") = self.attr("holdout_param"),
                                  py::arg("user_holdout_df") = self.attr("holdout_df"),
                                  py::arg("tshirt_size") = self.attr("tshirt_size"), py::arg("warn_msg") = warn_msg);
    // pieces reads this tuple by index: 0 the frame, 2 the holdout row count, 3 the target
    // positions, 4 the feature positions and 5 the time-stamp position.
    self.attr("prepared_") = result;
    return result[py::int_(0)];
}

// Rows [start, stop) of the inputs (the feature columns, the time-stamp column first when
// asked for) and of the targets.
py::tuple pieces(py::object self, bool holdout) {
    py::object result = self.attr("prepared_");
    if (result.is_none())
        vb::raise_with(vb::import_attr("sklearn.exceptions", "NotFittedError"),
                       py::str("This DataProcessor holds no prepared data yet. Call 'prep_data' first."));
    py::object frame = result[py::int_(0)];
    const long long rows = static_cast<long long>(py::len(frame));
    const long long h = vb::to_index(result[py::int_(2)]);
    // With 100 rows and a holdout of 20 the cut is 80: training takes rows 0 to 79 and the holdout
    // rows 80 to 99. A holdout larger than the frame gives 0, hence no training rows; a negative
    // cut such as 10 - 12 = -2 would be counted from the end by the slice and return only the last
    // two rows.
    const long long cut = rows - h < 0 ? 0 : rows - h;
    py::object rows_slice = holdout ? vb::steal_result(PySlice_New(py::int_(cut).ptr(), nullptr, nullptr))
                                    : vb::steal_result(PySlice_New(nullptr, py::int_(cut).ptr(), nullptr));
    py::list x_positions;
    const long long ts = vb::to_index(result[py::int_(5)]);
    // The time-stamp position is -1 when the request named no such column; asking for the column
    // then has no effect and the inputs are still converted to float64.
    const bool with_time = vb::truth(self.attr("return_timestamp_column")) && ts >= 0;
    if (with_time) x_positions.append(py::int_(ts));
    for (py::handle f : result[py::int_(4)]) x_positions.append(f);
    py::list y_positions(result[py::int_(3)]);
    py::object float64 = vb::import_attr("numpy", "float64");
    // A list of positions keeps the result two-dimensional even for one column. With the
    // time-stamp column in front the array is left as it comes, so that date-times are not turned
    // into floats.
    py::object x = frame.attr("iloc")[py::make_tuple(rows_slice, x_positions)].attr("to_numpy")();
    if (!with_time) x = x.attr("astype")(float64);
    py::object y =
        frame.attr("iloc")[py::make_tuple(rows_slice, y_positions)].attr("to_numpy")().attr("astype")(float64);
    return py::make_tuple(x, y);
}

}  // namespace
}  // namespace velmora::data_processor

PYBIND11_MODULE(data_processor, m) {
    using namespace velmora::data_processor;
    this_module.set(m);
    // Imported first because two constructor defaults, the seed and the learning type, are read
    // from it when the class is built.
    py::object constants = py::module_::import("velmora.utils.constants");
    m.attr("FrameAide") = vb::import_from("velmora.utils.frame_aide", "FrameAide");

    vb::ClassBuilder(m, "DataProcessor")
        .doc(
            "Prepares a time-series frame with the data checks of FrameAide.process_data and splits it\n"
            "in time order: the holdout is the last rows (holdout_param: a fraction below 1 or a row count,\n"
            "or the rows of holdout_df).  Inputs are the feature columns, targets the target columns, as\n"
            "float64 arrays; return_timestamp_column puts the time-stamp column first in the inputs (then\n"
            "left unconverted).  sep, engine and skiprows are the CSV reading options used when prep_data\n"
            "is given a file name; evaluation_param and random_state are kept (the split draws nothing).")
        .init({vb::arg("df", py::none()), vb::arg("holdout_param", 0.2), vb::arg("evaluation_param", py::none()),
               vb::arg("target_columns", py::none()), vb::arg("feature_columns", py::none()),
               vb::arg("timestamp_column", py::none()), vb::arg("anomaly_label_column", py::none()),
               vb::arg("random_state", py::object(constants.attr("GLOBAL_DEFAULT_SEED"))), vb::arg("sep", ","),
               vb::arg("engine", py::none()), vb::arg("skiprows", 0), vb::arg("tshirt_size", "L"),
               vb::arg("holdout_df", py::none()), vb::arg("return_timestamp_column", false),
               vb::arg("learning_type", py::object(constants.attr("LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION")))},
              py::cpp_function(&init))
        .method("prep_data", {vb::arg("df"), vb::arg("warn_msg", py::none())}, &prep_data,
                "Checks and prepares df (a frame or a CSV file name); warnings go to warn_msg.  Returns the "
                "prepared frame.")
        .method(
            "get_x_y_train", {}, [](py::object self) -> py::object { return pieces(self, false); },
            "(inputs, targets) of the training rows.")
        .method(
            "get_x_y_test", {}, [](py::object self) -> py::object { return pieces(self, true); },
            "(inputs, targets) of the holdout rows.")
        .finish();
}
