// velmora.deps.zarn.failure_prediction.preprocessing: the key table and the failure
// targets of failure prediction.  A prediction point is an asset and a time stamp: each
// sensor reading's time floored to the prediction interval, one point per asset and
// interval.  A point is labelled with the type of the asset's first failure that falls
// after it and within the detection window, else "none".
//
// Intervals and windows are positive time spans ("4D", "12h", a Timedelta): a bare
// number is refused, pandas would read 3 as three nanoseconds.  Time columns hold time
// stamps, or text read in the given format (ISO 8601 when none is given): pandas' guess
// reads "05/01/2020" as the first of May without a word.  A failure row without an
// asset, a time or a type is refused by row, never dropped: the points before it would
// be labelled "none" as if the asset had never failed.
#include "bind/chained.hpp"
#include "bind/truth_values.hpp"
#include "bind/choices.hpp"
#include "bind/datetimes.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::preprocessing {
namespace {

py::object pd() { return vb::import("pandas"); }

py::list names(std::initializer_list<py::object> items) {
    py::list out;
    for (const auto& i : items) out.append(i);
    return out;
}

std::string shown(py::handle value) { return py::repr(value).cast<std::string>(); }

[[noreturn]] void refuse_span(const std::string& setting, py::handle value, const std::string& why) {
    vb::raise(vb::exc_ValueError(), setting + " must be a positive time span such as \"3D\" or \"12h\" (text, a "
                                              "pandas Timedelta or a datetime.timedelta); got " +
                                        shown(value) + ", " + why);
}

// `value` as a positive pandas Timedelta, or ValueError naming `setting`.  Text is read by
// pandas.Timedelta ("3D", "1 days 02:00:00") or as a fixed frequency ("D", "h"); a number
// is refused, since pandas reads it as nanoseconds.
py::object time_span(py::handle value, const std::string& setting) {
    const bool is_span = py::isinstance(value, vb::import_attr("datetime", "timedelta")) ||
                         py::isinstance(value, vb::import_attr("numpy", "timedelta64")) ||
                         py::isinstance(value, vb::import_attr("pandas.tseries.offsets", "Tick"));
    if (vb::is_bool(value))
        refuse_span(setting, value, "a truth value");
    if (!is_span && (py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value) ||
                     py::isinstance(value, vb::import_attr("numpy", "number"))))
        refuse_span(setting, value,
                    "a number, which pandas reads as that many nanoseconds; give the unit, e.g. \"" +
                        py::str(value).cast<std::string>() + "D\" for days");
    if (!is_span && !py::isinstance<py::str>(value))
        refuse_span(setting, value, "an object of type " + vb::class_name(value));
    py::object span;
    try {
        if (is_span) {
            span = pd().attr("Timedelta")(value);
        } else {
            try {
                span = pd().attr("Timedelta")(value);
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_ValueError)) throw;
                // a frequency without a count: "D", "h", "min" (pandas' deprecation notes on
                // month and year letters are silenced: those are refused just below)
                py::object warnings = vb::import("warnings");
                vb::Within quiet(warnings.attr("catch_warnings")());
                warnings.attr("simplefilter")("ignore", vb::import_attr("builtins", "FutureWarning"));
                py::object offset = vb::import_attr("pandas.tseries.frequencies", "to_offset")(value);
                span = pd().attr("Timedelta")(offset.attr("nanos"));
            }
        }
    } catch (py::error_already_set& e) {
        if (vb::is_stop(e) || !(e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError))) throw;
        refuse_span(setting, value, "which is no time span (" + vb::cause_text(e) + ")");
    }
    if (vb::truth(pd().attr("isna")(span))) refuse_span(setting, value, "a missing time span");
    if (!vb::gt(span, pd().attr("Timedelta")(0))) refuse_span(setting, value, "which is not above zero");
    return span;
}

// How a column's values compare in a merge: "numbers", "text" or "other".
std::string key_kind(py::handle column) {
    py::object types = vb::import("pandas.api.types");
    if (vb::truth(types.attr("is_bool_dtype")(column))) return "other";
    if (vb::truth(types.attr("is_numeric_dtype")(column))) return "numbers";
    const std::string inferred = py::str(types.attr("infer_dtype")(column, py::arg("skipna") = true));
    if (inferred == "integer" || inferred == "floating" || inferred == "mixed-integer-float" ||
        inferred == "decimal")
        return "numbers";
    if (inferred == "string") return "text";
    return "other";
}

// The column `name` of `table` as time stamps: a column of time stamps as it is; text (or
// time-stamp objects) read in `format` (ISO 8601 when None).  Numbers are refused: pandas
// would read them as nanoseconds since 1970.
py::object time_column(py::object table, py::handle name, py::handle format, const char* table_name,
                       const char* format_setting) {
    py::object column = table[name];
    if (vb::is_datetime_column(column)) return vb::numpy_datetimes(column);
    const std::string where = std::string("the ") + table_name + "'s time column " + shown(name);
    if (key_kind(column) == "numbers")
        vb::raise(vb::exc_ValueError(),
                  where + " holds numbers (" + py::str(column.attr("dtype")).cast<std::string>() +
                      "), not time stamps: pandas would read them as nanoseconds since 1970; turn a cycle count "
                      "into time stamps first, e.g. pandas.Timestamp(\"2000-01-01\") + pandas.to_timedelta(cycle, "
                      "unit=\"D\")");
    return vb::to_datetime_in_format(column, format, [&](py::error_already_set& e, const std::string& reason) {
        const std::string read_as =
            format.is_none() ? std::string("ISO 8601 (\"2020-01-13\", \"2020-01-13 08:00:00\")") : shown(format);
        vb::raise_from(e, vb::exc_ValueError(),
                       where + " cannot be read as " + read_as + ": " + reason + "; give its format as " +
                           format_setting + " (e.g. \"%d/%m/%Y\") or parse the column with pandas.to_datetime first");
    });
}

// ValueError for the first row of `table` with a missing value in one of `columns`: the
// row's label and the column are named.
void refuse_missing(py::object table, py::list columns, const char* roles[], const std::string& why) {
    for (std::size_t i = 0; i < py::len(columns); ++i) {
        py::object missing = table[columns[i]].attr("isna")();
        if (!vb::truth(missing.attr("any")())) continue;
        py::object row = table.attr("index")[missing.attr("to_numpy")().attr("argmax")()];
        vb::raise(vb::exc_ValueError(), "the failure table's row " + shown(row) + " has no " + roles[i] +
                                            " (column " + shown(columns[i]) + " is missing a value): " + why);
    }
}

py::object generate_key_col(py::object sensor_table, py::object datetime_column, py::object asset_column,
                            py::object interval, py::object datetime_format) {
    py::object span = time_span(interval, "interval");
    py::object times = time_column(sensor_table, datetime_column, datetime_format, "sensor table", "datetime_format");
    times = times.attr("dt").attr("floor")(span);
    py::dict cols;
    cols["asset_id"] = sensor_table[asset_column].attr("to_numpy")();
    cols["datetime"] = times.attr("to_numpy")();
    py::object keys = pd().attr("DataFrame")(cols).attr("dropna")().attr("drop_duplicates")();
    return keys.attr("sort_values")(names({py::str("asset_id"), py::str("datetime")}))
        .attr("reset_index")(py::arg("drop") = true);
}

py::object generate_failure_targets(py::object failure_table, py::object keys, py::object window,
                                    py::object asset_column, py::object failure_datetime_column,
                                    py::object failure_type_column, py::object datetime_format) {
    const py::str asset("asset_id"), when("datetime"), type("_failure_type");
    py::object span = time_span(window, "window");
    py::list key_cols = names({asset, when});
    py::list picked = names({asset_column, failure_datetime_column, failure_type_column});
    for (py::handle name : picked)
        if (!vb::contains(failure_table.attr("columns"), name))
            vb::raise(vb::exc_ValueError(), "the failure table has no column " + shown(name) + "; it has " +
                                                shown(failure_table.attr("columns").attr("tolist")()));
    const char* roles[] = {"asset", "failure time", "failure type"};
    refuse_missing(failure_table, picked, roles,
                   "a failure without it cannot label the points before it, and dropping it would label them "
                   "\"none\" as if the asset had not failed");
    const std::string key_side = key_kind(keys["asset_id"]), failure_side = key_kind(failure_table[asset_column]);
    if ((key_side == "numbers" && failure_side == "text") || (key_side == "text" && failure_side == "numbers"))
        vb::raise(vb::exc_ValueError(),
                  "the asset column " + shown(asset_column) + " holds " + failure_side +
                      " in the failure table but the key table's \"asset_id\" holds " + key_side +
                      " (from the sensor table): no asset would match; give both tables the same kind of asset "
                      "identifier");
    py::dict rename;
    rename[asset_column] = "asset_id";
    rename[failure_datetime_column] = "_failure_time";
    rename[failure_type_column] = "_failure_type";
    py::object failures = failure_table[picked].attr("rename")(py::arg("columns") = rename);
    failures = failures.attr("assign")(
        py::arg("_failure_time") = time_column(failure_table, failure_datetime_column, datetime_format,
                                               "failure table", "datetime_format")
                                       .attr("to_numpy")());
    py::object base = keys[key_cols];
    py::object pairs = base.attr("merge")(failures, py::arg("on") = "asset_id", py::arg("how") = "inner");
    py::object after = vb::compare(pairs["_failure_time"], pairs["datetime"], Py_GT);
    py::object within = vb::compare(pairs["_failure_time"], pairs["datetime"].attr("__add__")(span), Py_LE);
    pairs = pairs[after.attr("__and__")(within)];
    pairs = pairs.attr("sort_values")("_failure_time", py::arg("kind") = "stable").attr("drop_duplicates")(key_cols);
    py::object out =
        base.attr("merge")(pairs[names({asset, when, type})], py::arg("on") = key_cols, py::arg("how") = "left");
    py::object labels = out["_failure_type"].attr("astype")("object");
    out = out.attr("assign")(py::arg("target_label") =
                                 labels.attr("where")(labels.attr("notna")(), "none").attr("astype")("str"));
    return out[names({asset, when, py::str("target_label")})];
}

}  // namespace
}  // namespace velmora::preprocessing

PYBIND11_MODULE(preprocessing, m) {
    using namespace velmora::preprocessing;
    vb::def(m, "generate_key_col",
            {vb::arg("sensor_table"), vb::arg("datetime_column"), vb::arg("asset_column"), vb::arg("interval"),
             vb::kwonly("datetime_format", py::none())},
            &generate_key_col,
            "The prediction points: columns \"asset_id\" and \"datetime\" (each reading's time floored to the\n"
            "interval), one row per asset and interval, sorted.  interval is a positive time span (\"1D\",\n"
            "\"4h\", a Timedelta).  The time column holds time stamps, or text in datetime_format (ISO 8601,\n"
            "\"2020-01-13 08:00:00\", when None).  Readings without an asset or a time give no point.");
    vb::def(m, "generate_failure_targets",
            {vb::arg("failure_table"), vb::arg("keys"), vb::arg("window"), vb::arg("asset_column"),
             vb::arg("failure_datetime_column"), vb::arg("failure_type_column"),
             vb::kwonly("datetime_format", py::none())},
            &generate_failure_targets,
            "The key table with \"target_label\": the type (as text) of the asset's first failure after the\n"
            "point and within the window (point < failure <= point + window), else \"none\".  window is a\n"
            "positive time span (\"4D\", \"12h\", a Timedelta).  The failure time column holds time stamps,\n"
            "or text in datetime_format (ISO 8601 when None).  A failure row without an asset, a time or a\n"
            "type is refused with its row label.");
    vb::def(
        m, "_time_span", {vb::arg("value"), vb::arg("setting")},
        [](py::object value, py::object setting) { return time_span(value, py::str(setting).cast<std::string>()); },
        "value as a positive pandas Timedelta, or ValueError naming setting (the search's own settings).");
}
