// velmora.deps.zarn.time_series.surge_console: the anomaly-detection runner.
//
// surge_console reads a CSV, JSON or gzip-compressed CSV file (or takes a frame), hands
// it to surge_console_wrapper, which checks and prepares the data, splits it by execution
// mode, settles the lookback window and runs one family runner (window, prediction-based
// or deep, relationship, reconstruction), and writes the result dictionary as JSON.  Bad
// input is answered with {"error": message}, never raised.  main is the command line,
// installed as the console script velmora-surge-console (an extension module cannot run
// under python -m); _program is its entry: main, then the elapsed time.
//
// Every collaborator and constant is a module global read at call time, so that a name
// rebound on the module after import is the one used.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "bind/chained.hpp"
#include "bind/datetimes.hpp"
#include "bind/reading.hpp"
#include "bind/within.hpp"
#include "surge_console_parts/common.hpp"

using namespace pybind11::literals;

namespace velmora::surge_console {
vb::ModuleRef this_module;

namespace {
// The options of the command line running the run in this thread (empty for a Python
// call, here or while a command line runs in another thread).
thread_local CommandLineNames::Options command_line_options;
}  // namespace

std::optional<std::string> option_of(const char* parameter) {
    for (const auto& [name, option] : command_line_options)
        if (name == parameter) return option;
    return std::nullopt;
}

std::string setting_name(const char* parameter, const char* from_python) {
    if (auto option = option_of(parameter)) return *option;
    return from_python ? from_python : parameter;
}

CommandLineNames::CommandLineNames(Options options) : was_(std::move(command_line_options)) {
    command_line_options = std::move(options);
}
CommandLineNames::~CommandLineNames() { command_line_options = std::move(was_); }

py::dict error_dict(py::handle text) {
    py::dict out;
    out["error"] = text;
    return out;
}

void print_traceback(py::error_already_set& e) {
    vb::import_attr("traceback", "print_exception")(e.type(), e.value(), vb::traceback_of(e),
                                                    "file"_a = vb::import("sys").attr("stdout"));
}

// A vocabulary whose members' values are texts is named by those texts; one whose values are
// objects (the forecasting DAGs) by its members' names.
bool text_valued(py::handle members) {
    for (py::handle member : members)
        if (!py::isinstance<py::str>(member.attr("value"))) return false;
    return true;
}

py::object member_of(py::handle value, const char* enum_name) {
    py::object members = mod(enum_name);
    for (py::handle member : members)
        if (value.is(member)) return py::reinterpret_borrow<py::object>(member);
    py::object text;
    const bool given_text = py::isinstance<py::str>(value);
    if (given_text)
        text = py::reinterpret_borrow<py::object>(value);
    else if (py::isinstance(value, vb::import_attr("enum", "Enum")) && py::isinstance<py::str>(value.attr("value")))
        text = value.attr("value");
    else
        return py::object();
    if (given_text && !text_valued(members)) {
        for (py::handle member : members)
            if (vb::eq(member.attr("name"), text)) return py::reinterpret_borrow<py::object>(member);
        return py::object();
    }
    for (py::handle member : members)
        if (vb::eq(member.attr("value"), text)) return py::reinterpret_borrow<py::object>(member);
    return py::object();
}

py::str not_accepted(const char* what, py::handle value, const char* enum_name) {
    py::object members = mod(enum_name);
    const bool by_value = text_valued(members);
    std::string accepted;
    for (py::handle member : members) {
        if (!accepted.empty()) accepted += ", ";
        accepted += py::str(member.attr("name")).cast<std::string>();
        if (by_value) accepted += " ('" + py::str(member.attr("value")).cast<std::string>() + "')";
    }
    return py::str("Provided {} {} is not accepted. Accepted values are the members of {} or their {}: {}")
        .format(what, value, enum_name, by_value ? "values" : "names", accepted);
}

bool names_a_member(py::handle value) {
    return value.is_none() || py::isinstance<py::str>(value) || py::isinstance(value, vb::import_attr("enum", "Enum"));
}

py::object require_member(py::handle value, const char* enum_name, const char* what) {
    py::object member = member_of(value, enum_name);
    if (!member) vb::raise(vb::exc_ValueError(), not_accepted(what, value, enum_name).cast<std::string>());
    return member;
}

py::object stray_targets(py::handle feature_columns, py::handle target_columns) {
    py::list features(py::reinterpret_borrow<py::object>(feature_columns)), outside;
    for (py::handle name : target_columns)
        if (!vb::contains(features, name)) outside.append(name);
    if (py::len(outside) == 0) return py::object();
    return py::str(
               "Target columns {} are not among the feature columns {}: the window, relationship and "
               "reconstruction families model their target columns among their feature columns")
        .format(outside, feature_columns);
}

py::object text_for_list(py::handle value, const char* what, const char* parameter) {
    if (!py::isinstance<py::str>(value)) return py::object();
    return py::str(
               "Provided {} {} is a text: {} takes a list of column names, such as [{}]. Give the list and try "
               "again.")
        .format(what, py::repr(value), setting_name(parameter), py::repr(value));
}

std::vector<std::size_t> unread_stamps(py::handle column, py::handle time_format) {
    py::object np = mod("np");
    py::object read = py::reinterpret_borrow<py::object>(column);
    const bool text = vb::truth(vb::import_attr("pandas.api.types", "is_object_dtype")(column)) ||
                      vb::truth(vb::import_attr("pandas.api.types", "is_string_dtype")(column));
    if (!time_format.is_none() || text) {
        py::dict options;
        if (!time_format.is_none()) options["format"] = time_format;
        options["errors"] = "coerce";
        // The run's own parse says what it says of a format it cannot infer: said once.
        py::object warnings = py::module_::import("warnings");
        vb::Within quiet(warnings.attr("catch_warnings")());
        warnings.attr("simplefilter")("ignore", vb::import_attr("builtins", "UserWarning"));
        read = vb::to_datetime(column, options);  // a missing entry is missing there too
    }
    py::object bad = read.attr("isna")().attr("to_numpy")();
    std::vector<std::size_t> out;
    for (py::handle at : np.attr("flatnonzero")(bad)) out.push_back(at.cast<std::size_t>());
    return out;
}

py::str unread_stamps_message(py::handle column, py::handle time_column, py::handle time_format,
                              const std::vector<std::size_t>& positions, const std::string& where) {
    py::object missing = column.attr("isna")();
    py::object first;
    std::size_t missed = 0;
    for (std::size_t at : positions) {
        if (vb::truth(missing.attr("iloc")[py::int_(at)])) {
            ++missed;
        } else if (!first) {
            first = column.attr("iloc")[py::int_(at)];
        }
    }
    const std::string counted = std::to_string(positions.size()) + " of the " + std::to_string(py::len(column));
    if (!first)
        return py::str(
                   "Time column '{}' holds no time stamp in {} rows: {}. A row without its time stamp cannot be "
                   "placed in time: fill in or drop those rows and try again.")
            .format(time_column, counted, where);
    py::str mismatch =
        time_format.is_none()
            ? inferred_format_message(time_column)
            : py::str(
                  "Provided time format '{}' does not match the format of time column in data: '{}'. Supported "
                  "formats are: 'None' for any of numpy.int, numpy.int8, numpy.int16, numpy.int32, numpy.int64 "
                  "and String for Pandas time format.. e.g. '{}'")
                  .format(time_format, vb::text_excerpt(first, false), mod("DEFAULT_TIME_FORMAT"));
    // A column written in another format is said by its first stamp; single rows by where they are.
    if (missed == 0 && positions.size() == static_cast<std::size_t>(py::len(column))) return mismatch;
    return py::str("{}. The time stamps of {} rows are missing or {}: {}.")
        .format(mismatch, counted, time_format.is_none() ? "not read as times" : "do not match it", where);
}

py::str inferred_format_message(py::handle time_column) {
    return py::str(
               "Time format of time column '{}' should either be one of numpy.int, numpy.int8, numpy.int16, "
               "numpy.int32, numpy.int64 or Pandas time format.. e.g. '{}'")
        .format(time_column, mod("DEFAULT_TIME_FORMAT"));
}

py::object time_strings(py::handle frame, py::handle time_column) {
    return mod("copy").attr("deepcopy")(
        frame[time_column].attr("astype")(py::object(vb::import_attr("builtins", "str"))).attr("values"));
}

py::list positions(py::handle columns, py::handle names) {
    py::list out;
    for (py::handle name : names) out.append(columns.attr("index")(name));
    return out;
}

py::object last_entries(py::handle seq, long long k) {
    const long long n = static_cast<long long>(py::len(seq));
    if (k <= 0) return seq[py::slice(0, 0, 1)];
    return seq[py::slice(static_cast<py::ssize_t>(std::max(0LL, n - k)), static_cast<py::ssize_t>(n), 1)];
}

}  // namespace velmora::surge_console

PYBIND11_MODULE(surge_console, m) {
    using namespace velmora::surge_console;
    this_module.set(m);
    m.attr("argparse") = py::module_::import("argparse");
    m.attr("copy") = py::module_::import("copy");
    m.attr("sys") = py::module_::import("sys");
    m.attr("time") = py::module_::import("time");
    m.attr("traceback") = py::module_::import("traceback");
    m.attr("Counter") = vb::import_from("collections", "Counter");
    m.attr("np") = py::module_::import("numpy");
    m.attr("pd") = py::module_::import("pandas");
    m.attr("is_numeric_dtype") = vb::import_from("pandas.api.types", "is_numeric_dtype");
    m.attr("train_test_split") = vb::import_from("sklearn.model_selection", "train_test_split");
    m.attr("covariate_rebuild") =
        vb::import_from("velmora.deps.zarn.anomaly_detection.algorithms.covariate_rebuild", "covariate_rebuild");
    m.attr("DataStationarizer") = vb::import_from("velmora.deps.zarn.preprocessing.transformer", "DataStationarizer");
    m.attr("PredAD") = vb::import_from("velmora.deps.zarn.time_series.pipeline", "PredAD");
    m.attr("DeepAD") = vb::import_from("velmora.deps.zarn.time_series.pipeline", "DeepAD");
    m.attr("intelligent_lookback_window") =
        vb::import_from("velmora.deps.zarn.time_series.utils.lookback", "intelligent_lookback_window");
    m.attr("get_reconstructad_anomaly_estimator") = vb::import_from(
        "velmora.deps.zarn.time_series.utils.reconstructad_pipeline_collection", "get_reconstructad_anomaly_estimator");
    m.attr("get_relationshipad_anomaly_estimator") =
        vb::import_from("velmora.deps.zarn.time_series.utils.relationshipad_pipeline_collection",
                        "get_relationshipad_anomaly_estimator");
    m.attr("generate_tsp_models") =
        vb::import_from("velmora.deps.zarn.time_series.utils.tsp_pipeline_collection", "generate_tsp_models");
    for (const char* name :
         {"TSPDAGType", "AnomalyAlgorithmType", "AnomalyScoringPredictionType", "AnomalyScoringAlgorithmType",
          "lookback_win_type", "AnomalyAlgoAction", "DagAction", "AnomalyScoringAlgoAction", "PredTypeAction",
          "WindowADAlgorithmType", "AnomalyEstimatorAction", "AnomalyExecutionModeType", "AnomalyExecutionModeAction",
          "RelationshipADAlgorithmType", "ReconstructADAlgorithmType"})
        m.attr(name) = vb::import_from("velmora.deps.zarn.time_series.utils.types", name);
    m.attr("get_windowad_anomaly_estimator") = vb::import_from(
        "velmora.deps.zarn.time_series.utils.windowad_pipeline_collection", "get_windowad_anomaly_estimator");
    m.attr("is_present") = vb::import_from("velmora.deps.zarn.utils.data_utils", "is_present");

    m.attr("MAX_DATA_SIZE") = py::int_(50000);
    // The most bytes a data file (a compressed one once decompressed) is read to: ample for
    // MAX_DATA_SIZE rows of MAX_COLUMN_SIZE columns, and the bound of the memory a reading takes.
    m.attr("MAX_DATA_FILE_BYTES") = py::int_(256LL << 20);
    m.attr("MAX_COLUMN_SIZE") = py::int_(100);
    m.attr("MAX_MISSING_VALUES_RATIO") = py::float_(0.1);
    m.attr("MIN_DATA_SIZE") = py::int_(50);
    m.attr("OBSERVATION_WINDOW_SIZE") = py::float_(0.1);
    m.attr("UNIFORM_SAMPLING_THRESHOLD") = py::float_(0.9);
    m.attr("DEFAULT_TIME_FORMAT") = py::str("%Y-%m-%d %H:%M:%S");

    register_wrapper(m);
    register_runners(m);
    register_front(m);
}
