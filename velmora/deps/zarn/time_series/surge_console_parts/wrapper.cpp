// surge_console_wrapper: the runner's validating dispatcher.  Four stages: presence, size
// and schema checks with the time-column conversion; content checks and the
// regular-sampling repair; the execution-mode split and the lookback choice; the family
// run and the result assembly.  A failing check answers {"error": message}; an exception
// from the numeric test to the end of the family run answers
// {"error": "Error during training: <text>."} after printing its traceback.  The checks
// and repairs work on a copy of the caller's frame.  Enumerated settings take a member
// or the text of its value.
//
// The regular-sampling check reads the intervals between neighbouring rows of the frame
// sorted by time, by position, in whole seconds (total_seconds) when a time format is
// given, so that a missing day in hourly data is an irregular interval.
//
// The estimator and scoring method left at the wrapper's defaults stand for the family's
// own (the relationship family runs GMM_L1 with IID scoring, the reconstruction family
// DNN_AE).  Settings are refused by name when they cannot mean anything: a text for a
// column list, a lookback, window or estimator count that is no whole number of at least
// 1, a threshold that is not positive.  With time_format None, epoch numbers of any
// numeric type are integers in the data's own units.  The result holds plain Python
// numbers.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "bind/datetimes.hpp"
#include "bind/truth_values.hpp"
#include "bind/repeats.hpp"
#include "bind/row_names.hpp"
#include "common.hpp"
#include "core/numeric/float32_range.hpp"

using namespace pybind11::literals;

namespace velmora::surge_console {
namespace {

py::object fmt(const char* text, py::args values) { return py::str(text).attr("format")(*values); }

const char* const kLookbackNegative =
    "Provided lookback window {} is not accepted. Set {} to any positive integer lower than size of input data and "
    "try again.";

// The lookback as the refusals of its size name it: "lookback window" for Python callers.
std::string lookback_name() { return setting_name("lookback_win", "lookback window"); }

// A value of the result as the host's own number: numpy scalars (labels are numpy
// integers, scores numpy floats) become ints and floats, so that the result goes to
// json.dumps and to any caller as plain data.
py::object plain(py::handle item) {
    if (py::isinstance(item, mod("np").attr("generic"))) return item.attr("item")();
    return py::reinterpret_borrow<py::object>(item);
}

// A cell of a per-timestamp record: a number (a numpy float64 scalar, or any other
// number, so that integer labels work too) as a one-element list, any other entry as the
// list of its items; every item a plain number.
py::list cell(py::handle entry) {
    py::list out;
    if (py::isinstance(entry, mod("np").attr("float64")) || py::isinstance(entry, mod("np").attr("number")) ||
        py::isinstance<py::int_>(entry) || py::isinstance<py::float_>(entry)) {
        out.append(plain(entry));
        return out;
    }
    for (py::handle item : entry) out.append(plain(item));
    return out;
}

// A column of the run's results as a sequence of host values: a numpy array of numbers as
// its tolist (numpy scalars become ints and floats, rows lists of them), an array of texts
// or objects as its tolist too (the same objects), anything else (dates among them,
// whose text a numpy scalar gives) as it is.  `owned`: the rows are lists made here, that
// no one else holds, so that a record may keep them rather than a copy.  `as_text`: the
// items are written as their text, which a float narrower than the host's reads otherwise
// as a numpy scalar than as a host float (0.1 rather than 0.10000000149011612): such a
// column is left as it is.
py::object as_host_items(py::handle column, bool& owned, bool as_text = false) {
    owned = false;
    if (!py::isinstance(column, mod("np").attr("ndarray"))) return py::reinterpret_borrow<py::object>(column);
    py::object dtype = column.attr("dtype");
    const std::string kind = py::str(dtype.attr("kind"));
    if (kind.size() != 1 || std::string("biufcOU").find(kind[0]) == std::string::npos)
        return py::reinterpret_borrow<py::object>(column);
    const int width = dtype.attr("itemsize").cast<int>();
    if (as_text && ((kind[0] == 'f' && width != 8) || (kind[0] == 'c' && width != 16)))
        return py::reinterpret_borrow<py::object>(column);
    owned = kind[0] != 'O';  // an object array's rows may be the caller's own lists
    return column.attr("tolist")();
}

// cell() with a quick road for what as_host_items gives: a float or an int (not a truth
// value, which cell keeps as it is too) as a one-element list, a list of floats and ints
// as it is when `owned`, else copied.
py::list quick_cell(py::handle entry, bool owned) {
    if (PyFloat_CheckExact(entry.ptr()) || PyLong_CheckExact(entry.ptr())) {
        py::list out(1);
        out[0] = entry;
        return out;
    }
    if (PyList_CheckExact(entry.ptr())) {
        bool plain_numbers = true;
        for (py::handle item : entry)
            plain_numbers = plain_numbers && (PyFloat_CheckExact(item.ptr()) || PyLong_CheckExact(item.ptr()));
        if (plain_numbers && owned) return py::reinterpret_borrow<py::list>(entry);
        if (plain_numbers) return py::reinterpret_steal<py::list>(PyList_GetSlice(entry.ptr(), 0, PY_SSIZE_T_MAX));
    }
    return cell(entry);
}

bool is_truth_value(py::handle value) { return vb::is_bool(value); }

// A whole number (an int, a numpy integer, or a float holding a whole number; not a
// truth value) of at least `low`, as `out`.
bool whole_number(py::handle value, long long low, long long& out) {
    vb::Number n;
    if (is_truth_value(value) || !vb::try_number(value, n)) return false;
    if (!std::isfinite(n.value) || n.value != std::floor(n.value)) return false;
    out = n.integral ? n.integer : static_cast<long long>(n.value);
    return out >= low;
}

// The text form of a refused setting: texts in quotes, so that '12' is told from 12.
py::object shown(py::handle value) { return py::isinstance<py::str>(value) ? py::repr(value) : py::str(value); }

py::object column_list_refusal(py::handle value, const char* what, const char* parameter) {
    py::object text = text_for_list(value, what, parameter);
    return text ? py::object(error_dict(text)) : py::object(py::none());
}

// The run's own frame changed in place.  pandas takes a frame that only the call itself
// refers to for a temporary of a chained assignment and warns that the change may be lost;
// the extra reference held here tells it otherwise.
void set_column(py::handle frame, py::handle name, py::handle value) {
    py::object held = py::reinterpret_borrow<py::object>(frame);
    held[name] = value;
}

void fill_in_place(py::handle frame, const char* method) {
    py::object held = py::reinterpret_borrow<py::object>(frame);
    held.attr(method)("inplace"_a = true);
}

// Steps 3 to 9 (first handler): presence, size and schema.
py::object schema_checks(py::handle data, py::handle feature_columns, py::handle target_columns,
                         py::handle time_column) {
    if (data.is_none()) return error_dict(py::str("Input data should not be None"));
    if (!py::isinstance(data, mod("pd").attr("DataFrame")))
        return error_dict(fmt("Allowed input data structure is Pandas DataFrame where as given structure is {}",
                              py::make_tuple(py::type::of(data))));
    py::object rows = py::tuple(data.attr("shape"))[0];
    if (vb::gt(rows, mod("MAX_DATA_SIZE")))
        return error_dict(
            fmt("Data size too large. Max data size accepted is {} data points", py::make_tuple(mod("MAX_DATA_SIZE"))));
    if (vb::lt(rows, mod("MIN_DATA_SIZE")))
        return error_dict(
            fmt("Data size too small. Min data size accepted is {} data points", py::make_tuple(mod("MIN_DATA_SIZE"))));
    auto columns = [&] { return data.attr("columns").attr("tolist")(); };
    if (!vb::truth(mod("is_present")(columns(), time_column)))
        return error_dict(
            fmt("Provided time column '{}' is not part of data schema {}", py::make_tuple(time_column, columns())));
    for (py::object refused : {column_list_refusal(feature_columns, "feature columns", "feature_columns"),
                               column_list_refusal(target_columns, "target columns", "target_columns")})
        if (!refused.is_none()) return refused;
    if (!vb::truth(mod("is_present")(columns(), feature_columns)))
        return error_dict(fmt("Some or all of provided feature columns {} are not part of input data schema {}",
                              py::make_tuple(feature_columns, columns())));
    if (!vb::truth(mod("is_present")(columns(), target_columns)))
        return error_dict(fmt("Some or all of provided target columns {} are not part of input data schema {}",
                              py::make_tuple(target_columns, columns())));
    return py::none();
}

// The refusal naming the rows of the time column that give no time stamp (missing, or
// not read by the time format), or a null object when every row gives one.
py::object stamps_refusal(py::handle data, py::handle time_column, py::handle time_format) {
    py::object column = data[time_column];
    const std::vector<std::size_t> at = unread_stamps(column, time_format);
    if (at.empty()) return py::object();
    return error_dict(unread_stamps_message(column, time_column, time_format, at, vb::RowNames(data).rows(at)));
}

// The time column replaced by its parsed stamps; a row without a time stamp is refused, not
// given one by the gap filling that follows.
py::object set_stamps(py::handle data, py::handle time_column, py::handle parsed) {
    if (vb::truth(parsed.attr("isna")().attr("any")())) {
        py::object refusal = stamps_refusal(data, time_column, py::none());
        if (refusal) return refusal;
    }
    set_column(data, time_column, parsed);
    return py::none();
}

// Step 10 (second handler): the time column converted in place.
py::object convert_time(py::handle data, py::handle time_column, py::handle time_format) {
    try {
        if (!time_format.is_none()) {
            py::dict options;
            options["format"] = time_format;
            py::object parsed;
            try {
                parsed = vb::to_datetime(data[time_column], options);
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_Exception)) throw;
                py::object refusal = stamps_refusal(data, time_column, time_format);
                if (refusal) return refusal;
                throw;
            }
            return set_stamps(data, time_column, parsed);
        }
        py::object dtype = data[time_column].attr("dtypes");
        py::object np = mod("np");
        for (const char* name : {"int8", "int16", "int32", "int64", "int"}) {
            py::object t =
                std::string(name) == "int" ? py::object(vb::import_attr("builtins", "int")) : py::object(np.attr(name));
            if (vb::eq(dtype, t)) return py::none();
        }
        // Other numbers are epoch numbers in the user's units, as integers are: unsigned
        // integers, and floats holding whole numbers (a CSV column written as 1712041200.0),
        // become int64.  pandas would read them as nanoseconds since 1970.  Floats with a
        // fraction, NaN or infinity are refused.
        const std::string kind = py::str(dtype.attr("kind")).cast<std::string>();
        if (kind == "u" || kind == "f") {
            py::object values = data[time_column].attr("to_numpy")("dtype"_a = "float64");
            py::object bad =
                np.attr("logical_or")(np.attr("logical_not")(np.attr("isfinite")(values)),
                                      np.attr("logical_or")(np.attr("not_equal")(np.attr("floor")(values), values),
                                                            np.attr("greater_equal")(np.attr("abs")(values), 9.2e18)));
            if (vb::truth(bad.attr("any")())) {
                py::object first = values[np.attr("flatnonzero")(bad)[py::int_(0)]];
                return error_dict(
                    fmt("Time column '{}' holds numbers that are not whole epoch numbers (such as {}): with "
                        "{} None it takes integers (numpy.int, numpy.int8, numpy.int16, numpy.int32, "
                        "numpy.int64, or floats holding whole numbers) in the data's own units, or time stamps "
                        "pandas can parse, e.g. '{}'",
                        py::make_tuple(time_column, first, setting_name("time_format"), mod("DEFAULT_TIME_FORMAT"))));
            }
            set_column(data, time_column, data[time_column].attr("astype")("int64"));
            return py::none();
        }
        try {
            // pandas 2 infers one format from the column (the former infer_datetime_format).
            py::object refusal = set_stamps(data, time_column, vb::to_datetime(data[time_column]));
            if (!refusal.is_none()) return refusal;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            py::object refusal = stamps_refusal(data, time_column, py::none());
            return refusal ? refusal : py::object(error_dict(inferred_format_message(time_column)));
        }
        return py::none();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        // The first entry by position: a frame without a row labelled 0 still gets its message.
        py::object first = py::str("");
        try {
            py::object column = data[time_column];
            if (py::len(column) > 0) first = column.attr("iloc")[py::int_(0)];
        } catch (py::error_already_set& inner) {
            if (!inner.matches(PyExc_Exception)) throw;
        }
        return error_dict(
            fmt("Provided time format '{}' does not match the format of time column in data: '{}'. Supported formats "
                "are: 'None' for any of numpy.int, numpy.int8, numpy.int16, numpy.int32, numpy.int64 and String for "
                "Pandas time format.. e.g. '{}'",
                py::make_tuple(time_format, first, mod("DEFAULT_TIME_FORMAT"))));
    }
}

bool any_false(py::handle frame, py::handle names) {
    bool bad = false;
    for (py::handle name : names)
        if (!vb::truth(mod("is_numeric_dtype")(frame[name]))) bad = true;
    return bad;
}

// The numeric settings that no check of the data reads: a whole number of estimators
// (not read by the families, which fix their own count) and of scored windows, and a
// positive threshold (every statistic is a squared z-score: a threshold of 0 or below
// flags every window).
py::object setting_refusal(py::handle num_estimators, py::handle observation_window, py::handle scoring_threshold) {
    long long whole = 0;
    if (!whole_number(num_estimators, 1, whole))
        return error_dict(
            fmt("Provided number of estimators {} is not accepted. Set {} to a whole number of at least 1 and "
                "try again.",
                py::make_tuple(shown(num_estimators), setting_name("num_estimators"))));
    if (!whole_number(observation_window, 1, whole))
        return error_dict(
            fmt("Provided observation window {} is not accepted. Set {} to a whole number of at least 1 (the "
                "number of most recent windows scored) and try again.",
                py::make_tuple(shown(observation_window), setting_name("observation_window"))));
    vb::Number k;
    if (is_truth_value(scoring_threshold) || !vb::try_number(scoring_threshold, k) || !std::isfinite(k.value) ||
        !(k.value > 0))
        return error_dict(
            fmt("Provided scoring threshold {} is not accepted. Set {} to a positive number (a window whose "
                "score is above it is an anomaly) and try again.",
                py::make_tuple(shown(scoring_threshold), setting_name("scoring_threshold"))));
    return py::object();
}

struct Prepared {
    py::object error;  // set when a check refused the data
    py::object train, test, lookback;
    std::vector<std::string> filled;  // what the run filled, said as a warning once the data are accepted
};

// Rows holding missing values, filled in place forward then backward: how many.
std::string missing_rows_filled(py::handle data) {
    const long long rows = vb::to_index(py::tuple(data.attr("shape"))[0]);
    const long long holes = vb::to_index(data.attr("isna")().attr("any")("axis"_a = 1).attr("sum")());
    return std::string(kFillsWarning) + std::to_string(holes) + " of " + std::to_string(rows) +
           " rows holding missing values with the previous value of their column (the first rows of a column with "
           "its first value). Their records are scored as the others; fill or drop those values first to do "
           "otherwise.";
}

// The rows of a resampled frame at times with no reading (each of their values a gap before
// the forward fill), and the longest gap between the readings of `sorted`: what was filled.
std::string grid_rows_filled(py::handle resampled, py::handle sorted, py::handle time_column, const std::string& rule,
                             long long empty) {
    py::object times = sorted[time_column];
    py::object gaps = times.attr("diff")().attr("iloc")[py::slice(py::int_(1), py::none(), py::none())];
    const long long at = vb::to_index(gaps.attr("argmax")());
    return std::string(kFillsWarning) + std::to_string(empty) + " of " +
           std::to_string(vb::to_index(py::tuple(resampled.attr("shape"))[0])) +
           " rows at times with no reading with the previous reading: the time stamps were put on a regular grid "
           "of " +
           rule + ", and the longest gap between readings is " +
           py::str(gaps.attr("iloc")[py::int_(at)]).cast<std::string>() + " (from " +
           py::str(times.attr("iloc")[py::int_(at)]).cast<std::string>() + " to " +
           py::str(times.attr("iloc")[py::int_(at + 1)]).cast<std::string>() +
           "). Their records are scored as the others; put the data on a regular grid first to fill such gaps "
           "otherwise, or leave them out.";
}

// The test part of the Stream mode's split: a share above 0 and below 1 of the rows (a
// fraction, as scikit-learn reads it), or a whole number of rows (also given as a float:
// the command line reads -sp as one), leaving at least one row to train.  None keeps
// scikit-learn's own default.  A null object for a ratio that means none of these.
py::object test_part(py::handle ratio, long long rows) {
    if (ratio.is_none()) return py::none();
    if (is_truth_value(ratio)) return py::object();
    long long asked = 0;
    if (whole_number(ratio, 1, asked)) return asked < rows ? py::object(py::int_(asked)) : py::object();
    double share = 0;
    if (!vb::try_real(ratio, share) || !(share > 0 && share < 1)) return py::object();
    // scikit-learn's own count of the training rows.
    if (std::floor((1.0 - share) * static_cast<double>(rows)) < 1) return py::object();
    return py::reinterpret_borrow<py::object>(ratio);
}

// Content checks, the sampling repair, the split and the lookback choice.
Prepared prepare(py::handle data, py::handle execution_mode, py::handle ratio, py::handle feature_columns,
                 py::handle target_columns, py::handle time_column, py::handle time_format, py::handle lookback_win,
                 py::handle observation_window) {
    Prepared p;
    py::object np = mod("np"), pd = mod("pd");
    auto fail = [&](py::object text) {
        p.error = error_dict(text);
        return p;
    };
    if (any_false(data, feature_columns) || any_false(data, target_columns))
        return fail(py::str("Feature columns and target columns need to be numeric"));
    if (vb::truth(data[time_column].attr("duplicated")().attr("any")()))
        return fail(
            fmt("Duplicate time values present in time column '{}'. Remove deplicate time values and try again. {}.",
                py::make_tuple(time_column, vb::repeated_entries(data[time_column], "time value"))));
    py::object features = data[feature_columns];
    py::object feature_values = features.attr("to_numpy")("dtype"_a = "float64");
    if (vb::gt(np.attr("isinf")(feature_values).attr("sum")(), 0LL))
        return fail(
            py::str("Infinite values are present in some of the feature columns. Remove infinite values and "
                    "try again."));
    // A value beyond float32's range (the largest double is a common fault marker) is
    // infinite to the models that compute in float32 (the forests among them) and
    // overflows the scalers' sums: refused as inf is, by its row (its time stamp) and column.
    {
        py::object at_time = data.attr("columns").attr("get_loc")(time_column);
        const vb::RowNames names(data, py::isinstance<py::int_>(at_time) ? at_time : py::object(py::none()));
        vb::DoubleArray v = vb::as_doubles(feature_values);
        const auto cols = static_cast<std::size_t>(v.shape(1));
        for (std::size_t at = 0; at < static_cast<std::size_t>(v.size()); ++at) {
            const double x = v.data()[at];
            if (!std::isfinite(x) || velmora::core::numeric::within_float32(x)) continue;
            return fail(fmt(
                "A value beyond float32's range ({!r}) is present in feature column '{}' at {}. "
                "Values must lie within +-3.4e+38; remove such values and try again.",
                py::make_tuple(py::float_(x), features.attr("columns")[py::int_(at % cols)], names.row(at / cols))));
        }
    }
    if (vb::truth(vb::compare(features.attr("nunique")(), py::int_(2), Py_LT).attr("any")()))
        return fail(py::str("Some of the feature columns are constant. Drop constant features and try again."));
    // The share of missing cells over the whole frame.
    const double cells = vb::to_real(data.attr("size"));
    const double missing = vb::to_real(data.attr("isna")().attr("to_numpy")().attr("sum")());
    if (cells > 0 && vb::gt(py::float_(missing / cells), mod("MAX_MISSING_VALUES_RATIO")))
        return fail(
            fmt("Data has too many missing values. Prepare data with missing values fewer than {} percent of "
                "data or no missing values and try again.",
                py::make_tuple(mod("MAX_MISSING_VALUES_RATIO") * py::int_(100))));
    if (missing > 0) p.filled.push_back(missing_rows_filled(data));
    fill_in_place(data, "ffill");
    fill_in_place(data, "bfill");
    if (vb::gt(py::int_(py::len(feature_columns)), mod("MAX_COLUMN_SIZE")))
        return fail(fmt("Data has too many feature columns, enter fewer than {} columns and try again",
                        py::make_tuple(mod("MAX_COLUMN_SIZE"))));
    py::object rows = py::tuple(data.attr("shape"))[0];
    py::object allowed = py::int_(rows * mod("OBSERVATION_WINDOW_SIZE"));
    if (vb::gt(observation_window, allowed)) {
        // "the value" for Python callers; the command line names its option.
        const auto option = option_of("observation_window");
        return fail(py::str("Provided observation window size is too large. Please keep ") +
                    py::str(option ? "the value of " + *option : std::string("the value")) +
                    py::str(" to smaller than ") + py::str(mod("OBSERVATION_WINDOW_SIZE") * py::int_(100)) +
                    py::str("%") + py::str(" of the data size and try again."));
    }

    // Regular sampling, judged on the intervals of the first 2000 rows in time order.
    py::object sorted = data.attr("sort_values")("by"_a = time_column);
    const long long n_rows = vb::to_index(rows);
    const long long head = std::min<long long>(n_rows, 2000);
    py::object times = sorted[time_column].attr("iloc")[py::slice(0, head, 1)];
    py::object diffs = times.attr("diff")().attr("iloc")[py::slice(1, static_cast<py::ssize_t>(head), 1)];
    if (!time_format.is_none()) diffs = diffs.attr("dt").attr("total_seconds")();
    py::list intervals = diffs.attr("tolist")();
    if (!time_format.is_none()) {
        py::list whole;
        for (py::handle v : intervals) {
            const double s = v.cast<double>();
            whole.append(s == std::floor(s) && std::fabs(s) < 9e15 ? py::object(py::int_(static_cast<long long>(s)))
                                                                   : py::reinterpret_borrow<py::object>(v));
        }
        intervals = whole;
    }
    const long long n = static_cast<long long>(py::len(intervals));
    py::object counts = mod("Counter")(intervals);
    py::object pairs = py::module_::import("builtins")
                           .attr("sorted")(counts.attr("items")(),
                                           "key"_a = vb::import_attr("operator", "itemgetter")(1), "reverse"_a = true);
    py::object df_cnt = pd.attr("DataFrame")(pairs, "columns"_a = py::make_tuple("Interval", "Counts"));
    py::object working = sorted;
    const char* irregular =
        "The initial check on data suggest that the time series is not regularly sampled. Correct the time sampling "
        "and try again.";
    if (n > 0) {
        const long long top = vb::to_index(df_cnt["Counts"].attr("iloc")[py::int_(0)]);
        if (top < n - 1) {
            if (vb::ge(py::float_(static_cast<double>(top) / static_cast<double>(n)),
                       mod("UNIFORM_SAMPLING_THRESHOLD")) &&
                !time_format.is_none()) {
                py::object interval = df_cnt["Interval"].attr("iloc")[py::int_(0)];
                double step = 0;
                if (!vb::try_real(interval, step) || !(step > 0) || step != std::floor(step))
                    return fail(py::str(irregular));
                const std::string rule = std::to_string(static_cast<long long>(step)) + "s";
                py::object res =
                    sorted.attr("resample")(rule, "on"_a = time_column).attr("mean")("numeric_only"_a = true);
                // Bins that received no row: the missing values filled above leave no other gap.
                const long long empty = vb::to_index(res.attr("isna")().attr("all")("axis"_a = 1).attr("sum")());
                res.attr("insert")(0, time_column, res.attr("index"));
                res.attr("reset_index")("drop"_a = true, "inplace"_a = true);
                if (empty > 0)
                    p.filled.push_back(grid_rows_filled(res, sorted, time_column,
                                                        std::to_string(static_cast<long long>(step)) + " s", empty));
                fill_in_place(res, "ffill");
                working = res;
            } else {
                return fail(py::str(irregular));
            }
        }
    }

    // Execution mode.
    // The mode's value text, or the text itself: "Stream" and "Batch" stand for the members.
    py::object mode = py::isinstance<py::str>(execution_mode) ? py::reinterpret_borrow<py::object>(execution_mode)
                                                              : py::object(execution_mode.attr("value"));
    if (vb::is_text(mode, "Stream")) {
        // The ratio is refused in the run's words, by the name the caller gave it, before
        // scikit-learn would refuse it in its own (its test_size).
        const long long working_rows = static_cast<long long>(py::len(working));
        py::object test_size = test_part(ratio, working_rows);
        if (!test_size)
            return fail(fmt(
                "Provided train-test split ratio {} is not accepted. Set {} to the share of the rows to test, a "
                "number above 0 and below 1 (0.3 tests the last 30%), or to a whole number of rows to test, "
                "from 1 to {} of the {} rows, and try again.",
                py::make_tuple(shown(ratio), setting_name("train_test_split_ratio"), working_rows - 1, working_rows)));
        py::tuple parts = mod("train_test_split")(working, "test_size"_a = test_size, "shuffle"_a = false);
        p.train = parts[0];
        p.test = parts[1];
    } else if (vb::is_text(mode, "Batch")) {
        p.train = working.attr("copy")();
        p.test = working.attr("copy")();
    } else {
        return fail(fmt("Provided execution mode {} is not accepted. Accepted values are 'Batch' or 'Stream'",
                        py::make_tuple(mode)));
    }

    // Lookback.
    py::object lookback = py::reinterpret_borrow<py::object>(lookback_win);
    if (lookback.is_none() || vb::is_text(lookback, "auto")) {
        py::object columns = p.train.attr("columns").attr("tolist")();
        py::list fidx = positions(columns, feature_columns), tidx = positions(columns, target_columns);
        py::dict lookbacks;
        py::object values = p.train.attr("values");
        // A single training row holds no window at all; an approach left without a
        // lookback to try (IndexError) means the rows are too few to compare lag windows on.
        bool too_few = static_cast<long long>(py::len(p.train)) < 2;
        try {
            if (!too_few)
                for (const char* method : {"aic", "bic", "t-stat", "cv", "model-cv", "multi-stat"})
                    lookbacks[method] = mod("intelligent_lookback_window")(
                        values, "feature_columns"_a = fidx, "target_columns"_a = tidx, "approach"_a = method,
                        "max_lookback"_a = 50);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_IndexError)) throw;
            too_few = true;
        }
        if (too_few) {
            const auto training_rows = static_cast<long long>(py::len(p.train));
            const std::string given =
                training_rows == 1 ? "only training row is" : std::to_string(training_rows) + " training rows are";
            const std::string or_given = training_rows > 1 ? " or set " + setting_name("lookback_win") +
                                                                 " to a whole number of rows below " +
                                                                 std::to_string(training_rows) + ","
                                                           : std::string(",");
            return fail(
                fmt("The {} too few to choose the lookback window automatically ('auto'): the choice "
                    "compares lag windows of the training rows. Leave more rows to train ({}){} and try "
                    "again.",
                    py::make_tuple(given, setting_name("train_test_split_ratio"), or_given)));
        }
        py::list chosen;
        for (auto item : lookbacks) chosen.append(item.second);
        bool any_finite = false;
        for (py::handle v : chosen) {
            double d = 0;
            if (vb::try_real(v, d) && std::isfinite(d)) any_finite = true;
        }
        // Every approach may decline (NaN): such a lookback is refused, not run.
        if (!any_finite) return fail(fmt(kLookbackNegative, py::make_tuple(py::float_(NAN), lookback_name())));
        lookback = np.attr("nanmax")(chosen);
    } else {
        // A given lookback is a whole number of rows ("auto" and None choose it); 12.0
        // is 12.
        long long whole = 0;
        if (!whole_number(lookback, LLONG_MIN, whole))
            return fail(
                fmt("Provided lookback window {} is not accepted. Set {} to a whole number of at least 1 (a "
                    "number, not a text), or to 'auto' to choose it, and try again.",
                    py::make_tuple(shown(lookback), setting_name("lookback_win"))));
        if (py::isinstance<py::float_>(lookback)) lookback = py::int_(whole);
    }
    double value = 0;
    if (vb::try_real(lookback, value) && std::isnan(value))
        return fail(fmt(kLookbackNegative, py::make_tuple(lookback, lookback_name())));
    // A window holds at least one step: 0 is refused with the negative values.
    if (vb::lt(lookback, 1LL)) return fail(fmt(kLookbackNegative, py::make_tuple(lookback, lookback_name())));
    // Every family needs one row after a window to learn from: a lookback of all the
    // training rows leaves none.
    if (vb::ge(lookback, py::tuple(p.train.attr("shape"))[0]))
        return fail(
            fmt("Lookback window value should be lower than size of data to be used for training. Set {} to any "
                "positive integer lower than size of input data and try again.",
                py::make_tuple(lookback_name())));
    p.lookback = lookback;
    return p;
}

py::object wrapper(py::object data, py::object execution_mode, py::object train_test_split_ratio,
                   py::object feature_columns, py::object target_columns, py::object time_column,
                   py::object time_format, py::object algorithm_type, py::object num_estimators, py::object dag_type,
                   py::object total_execution_time, py::object execution_time_per_pipeline, py::object execution_type,
                   py::object lookback_win, py::object observation_window, py::object scoring_method,
                   py::object scoring_threshold, py::object prediction_type, py::object anomaly_estimator,
                   py::object n_jobs, py::object from_service) {
    py::object results = py::dict();
    py::object start_time = mod("time").attr("time")();
    try {
        py::object refused = schema_checks(data, feature_columns, target_columns, time_column);
        if (!refused.is_none()) return refused;
        // The run converts the time column and fills gaps: on its own copy, never on the
        // caller's frame.
        data = data.attr("copy")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        print_traceback(e);
        return error_dict(py::str(e.value()));
    }
    {
        py::object refused = convert_time(data, time_column, time_format);
        if (!refused.is_none()) return refused;
    }
    py::object types_alg = mod("AnomalyAlgorithmType");
    try {
        // Enumerated settings: a member, or the text of its value.
        py::object refusal;
        auto settle = [&](py::object& value, const char* enum_name, const char* what) {
            if (refusal) return;
            py::object member = member_of(value, enum_name);
            if (member)
                value = member;
            else
                refusal = error_dict(not_accepted(what, value, enum_name));
        };
        settle(algorithm_type, "AnomalyAlgorithmType", "algorithm type");
        settle(scoring_method, "AnomalyScoringAlgorithmType", "scoring method");
        settle(prediction_type, "AnomalyScoringPredictionType", "prediction type");
        const bool deep = !refusal && (vb::eq(algorithm_type, types_alg.attr("DEEPAD")) ||
                                       vb::eq(algorithm_type, types_alg.attr("PREDAD")));
        // The forecasting DAG, read by the deep families only, given by name is its member.
        if (deep && names_a_member(dag_type)) settle(dag_type, "TSPDAGType", "DAG type");
        // The deep families search forecasting pipelines for this long, fitting the forests
        // among them with this many jobs: settings the search would refuse in its own words,
        // or, for a job count, by leaving those forecasters out.
        double seconds = 0;
        if (!refusal && deep &&
            (is_truth_value(total_execution_time) || !vb::try_real(total_execution_time, seconds) || !(seconds > 0)))
            refusal = error_dict(
                fmt("Provided total execution time {} is not accepted. Set {} to a positive number of seconds for "
                    "the forecasting search and try again.",
                    py::make_tuple(shown(total_execution_time), setting_name("total_execution_time"))));
        long long jobs = 0;
        if (!refusal && deep && !n_jobs.is_none() && (!whole_number(n_jobs, LLONG_MIN, jobs) || jobs == 0))
            refusal = error_dict(
                fmt("Provided number of jobs {} is not accepted. Set {} to a whole number of parallel jobs, at "
                    "least 1 (or -1 for one per processor), and try again.",
                    py::make_tuple(shown(n_jobs), setting_name("n_jobs"))));
        if (!refusal && !deep) {
            // The estimator of the family that runs (the deep families take none).
            const char* estimators = vb::eq(algorithm_type, types_alg.attr("WINDOWAD")) ? "WindowADAlgorithmType"
                                     : vb::eq(algorithm_type, types_alg.attr("RELATIONSHIPAD"))
                                         ? "RelationshipADAlgorithmType"
                                         : "ReconstructADAlgorithmType";
            // Settings left at the wrapper's defaults (the very members of its signature)
            // stand for the family's own defaults, so that changing only the family runs.
            for (const FamilyDefault& d : kFamilyDefaults) {
                if (!vb::eq(algorithm_type, types_alg.attr(d.family))) continue;
                if (anomaly_estimator.is(mod("WindowADAlgorithmType").attr("ISOLATION_FOREST")))
                    anomaly_estimator = mod(d.estimators).attr(d.estimator);
                if (scoring_method.is(mod("AnomalyScoringAlgorithmType").attr("CHISQUARE")))
                    scoring_method = mod("AnomalyScoringAlgorithmType").attr(d.scoring);
            }
            // (The relationship family refuses any scoring but IID first, in its own result.)
            if (vb::eq(algorithm_type, types_alg.attr("RELATIONSHIPAD")) &&
                !vb::eq(scoring_method, mod("AnomalyScoringAlgorithmType").attr("IID"))) {
                py::object member = member_of(anomaly_estimator, estimators);
                if (member) anomaly_estimator = member;
            } else {
                settle(anomaly_estimator, estimators, "anomaly estimator");
            }
            // These families model the target columns among the feature columns.
            if (!refusal) {
                py::object stray = stray_targets(feature_columns, target_columns);
                if (stray) refusal = error_dict(stray);
            }
        }
        if (!refusal) refusal = setting_refusal(num_estimators, observation_window, scoring_threshold);
        if (refusal) return refusal;
        // A window count given as a float holding a whole number (10.0) is that number.
        if (py::isinstance<py::float_>(observation_window))
            observation_window = py::int_(static_cast<long long>(observation_window.cast<double>()));
        Prepared p = prepare(data, execution_mode, train_test_split_ratio, feature_columns, target_columns, time_column,
                             time_format, lookback_win, observation_window);
        if (p.error) return p.error;
        // Filled rows are scored as the others: said, not silent.
        for (const std::string& text : p.filled) vb::warn(vb::import_attr("builtins", "UserWarning"), text);
        if (vb::eq(algorithm_type, types_alg.attr("DEEPAD")) || vb::eq(algorithm_type, types_alg.attr("PREDAD"))) {
            const int count = vb::eq(algorithm_type, types_alg.attr("PREDAD")) ? 1 : 5;
            results = mod("run_timeseries_deepad")(
                "train_data"_a = p.train, "test_data"_a = p.test, "feature_columns"_a = feature_columns,
                "target_columns"_a = target_columns, "time_column"_a = time_column, "lookback_win"_a = p.lookback,
                "total_execution_time"_a = total_execution_time,
                "execution_time_per_pipeline"_a = execution_time_per_pipeline, "execution_type"_a = execution_type,
                "dag_type"_a = dag_type, "num_estimators"_a = count, "observation_window"_a = observation_window,
                "scoring_method"_a = scoring_method, "scoring_threshold"_a = scoring_threshold,
                "anomaly_prediction_type"_a = prediction_type, "n_jobs"_a = n_jobs);
        } else {
            const char* runner = vb::eq(algorithm_type, types_alg.attr("WINDOWAD")) ? "run_timeseries_windowad"
                                 : vb::eq(algorithm_type, types_alg.attr("RELATIONSHIPAD"))
                                     ? "run_timeseries_relationshipAD"
                                     : "run_timeseries_reconstructAD";
            results = mod(runner)("train_data"_a = p.train, "test_data"_a = p.test, "time_column"_a = time_column,
                                  "feature_columns"_a = feature_columns, "target_columns"_a = target_columns,
                                  "lookback_win"_a = p.lookback, "observation_window"_a = observation_window,
                                  "scoring_method"_a = scoring_method, "scoring_threshold"_a = scoring_threshold,
                                  "prediction_type"_a = prediction_type, "return_threshold"_a = true,
                                  "anomaly_estimator"_a = anomaly_estimator);
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        // Training rows a pipeline cannot learn from are a refusal of the data, said in the
        // answer as the checks' refusals are, with no traceback on standard output.
        if (!e.matches(vb::import_attr("velmora.deps.zarn.time_series.pipeline._anomaly_pipelines",
                                       "TrainingRowsError")))
            print_traceback(e);
        return error_dict(fmt("Error during training: {}.", py::make_tuple(e.value())));
    }

    py::object end_time = mod("time").attr("time")();
    py::list struct_results;
    if (vb::contains(results, py::str("error"))) {
        py::dict out;
        for (const char* key : {"run_time", "lookback_window", "model_summary", "num_pipelines_explored",
                                "num_pipelines_finished", "result"})
            out[key] = py::str("na");
        out["error"] = results["error"];
        return out;
    }
    py::object predictions = results["predictions"];
    const py::ssize_t n = py::len(predictions);
    const bool iid = vb::eq(scoring_method, mod("AnomalyScoringAlgorithmType").attr("IID"));
    const bool service = vb::truth(from_service);
    // The records are some millions of new containers that hold no cycle: the cyclic
    // collector, which would otherwise walk every live object again and again as they are
    // made (most of the time spent), is paused while they are built.
    struct CollectorPaused {
        const int was = PyGC_Disable();
        ~CollectorPaused() {
            if (was) PyGC_Enable();
        }
    } paused;
    // Each column read once as host values (an array's tolist), not a numpy scalar per row.
    bool own_scores = false, own_labels = false, own_thresholds = false, own_stamps = false;
    py::object scores = as_host_items(results["anomaly_score"], own_scores),
               labels = as_host_items(predictions, own_labels),
               thresholds = as_host_items(results["anomaly_threshold"], own_thresholds),
               stamps = as_host_items(results["timestamps"], own_stamps, true);
    py::str score_key("anomaly_score"), label_key("anomaly_label"), threshold_key("anomaly_threshold"),
        stamp_key("timestamp"), value_key("value");
    for (py::ssize_t i = 0; i < n; ++i) {
        py::int_ at(i);
        py::list score = quick_cell(scores[at], own_scores);
        py::list label = quick_cell(labels[at], own_labels);
        py::list threshold = quick_cell(thresholds[at], own_thresholds);
        py::dict value;
        value[score_key] = score;
        if (!iid) {
            value[label_key] = label;
            if (!service) value[threshold_key] = threshold;
        }
        py::dict record;
        record[stamp_key] = py::str(stamps[at]);
        record[value_key] = value;
        struct_results.append(record);
    }
    py::dict summary;
    summary["run_time"] = py::str(end_time - start_time);
    summary["lookback_window"] = py::str(results["lookback_win"]);
    summary["model_summary"] = py::str(results["model_summary"]);
    summary["num_pipelines_explored"] = results["num_pipelines_explored"];
    summary["num_pipelines_finished"] = results["num_pipelines_finished"];
    summary["result"] = struct_results;
    return summary;
}

}  // namespace

void register_wrapper(py::module_& m) {
    py::object types = py::module_::import("velmora.deps.zarn.time_series.utils.types");
    vb::def(m, "surge_console_wrapper",
            {vb::arg("data"),
             vb::arg("execution_mode", py::object(types.attr("AnomalyExecutionModeType").attr("STREAM"))),
             vb::arg("train_test_split_ratio", 1),
             vb::arg("feature_columns", py::none()),
             vb::arg("target_columns", py::none()),
             vb::arg("time_column", py::none()),
             vb::arg("time_format", py::object(m.attr("DEFAULT_TIME_FORMAT"))),
             vb::arg("algorithm_type", py::object(types.attr("AnomalyAlgorithmType").attr("DEEPAD"))),
             vb::arg("num_estimators", 1),
             vb::arg("dag_type", py::object(types.attr("TSPDAGType").attr("BENCHMARK_ML"))),
             vb::arg("total_execution_time", 240),
             vb::arg("execution_time_per_pipeline", -1),
             vb::arg("execution_type", "single_node_random_search"),
             vb::arg("lookback_win", "auto"),
             vb::arg("observation_window", 10),
             vb::arg("scoring_method", py::object(types.attr("AnomalyScoringAlgorithmType").attr("CHISQUARE"))),
             vb::arg("scoring_threshold", 10),
             vb::arg("prediction_type", py::object(types.attr("AnomalyScoringPredictionType").attr("RECENT"))),
             vb::arg("anomaly_estimator", py::object(types.attr("WindowADAlgorithmType").attr("ISOLATION_FOREST"))),
             vb::arg("n_jobs", 4),
             vb::arg("from_service", false)},
            &wrapper,
            "Check and prepare a time-series frame, choose the lookback window, run one anomaly-detection\n"
            "family and return the run result (or {'error': message}).");
}

}  // namespace velmora::surge_console
