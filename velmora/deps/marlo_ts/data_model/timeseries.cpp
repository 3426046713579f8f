// velmora.deps.marlo_ts.data_model.timeseries: the data model's series.
//
// MultiTimeSeries(data, key_column=None, timestamp_column=None, value_columns=None) keeps
// one pandas frame of key column(s) (none for a single series), a timestamp column and
// value columns, read from a pandas frame (the named columns must be there; value_columns
// None: every other column), a Spark frame (through pandas; its instants as stamps aware of
// the session's zone, its float columns' NaN told from null: spark_rows), a pandas-on-Spark
// frame (through pandas), a numpy
// array (1-D: one value column; 2-D: one value column per array column, value_columns
// naming each; the timestamp is the row number), another data-model series, or a series
// of the time-series library (through its to_df(): "value" takes the one value name,
// "timestamp" the timestamp name and "key" the key name(s)).  A single name and a list of
// names are both accepted for keys and values.  Without a timestamp_column, a column named
// "timestamp", else the first datetime column that is no key column, is the timestamp.
// as_pandas() is a copy of the frame (index kept); as_spark() the frame on the process's
// local Spark; as_sesko(is_multi=False) the
// series of the time-series library: a TimeSeries for one unkeyed value column, else a
// MultiTimeSeries keyed by value name (unkeyed) or by (group label, value name); each
// series keeps the frame rows' index as its row labels, and the timestamps as its time
// ticks when they are whole numbers that strictly increase.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bind/reading.hpp"
#include "bind/chained.hpp"
#include "bind/row_names.hpp"
#include "bind/toolkit.hpp"
#include "bind/values.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::timeseries {
vb::ModuleRef this_module;

namespace {

py::list names(py::handle v) {
    py::list out;
    if (v.is_none()) return out;
    if (py::isinstance<py::str>(v)) {
        out.append(v);
        return out;
    }
    for (py::handle n : v) out.append(n);
    return out;
}

py::object pd() { return vb::import("pandas"); }

void require_columns(py::handle frame, py::list wanted, const char* role) {
    py::list missing;
    for (py::handle n : wanted)
        if (!vb::contains(frame.attr("columns"), n)) missing.append(n);
    if (py::len(missing) > 0)
        vb::raise(vb::exc_KeyError(), std::string(role) + " not in the data: " + py::repr(missing).cast<std::string>());
}

bool is_spark_frame(py::handle data) {
    py::object mod = vb::getattr(py::type::of(data), "__module__", py::none());
    return !mod.is_none() && py::str(mod).cast<std::string>().rfind("pyspark", 0) == 0;
}

// Column names of our own for a Spark frame of `n` columns (Spark's names may repeat or hold
// dots, which a column reference reads as a path): "c0", "c1", ...
py::list own_names(std::size_t n) {
    py::list out;
    for (std::size_t i = 0; i < n; ++i) out.append(py::str("c" + std::to_string(i)));
    return out;
}

// The time zone of a Spark frame's session (what Spark shows its instants in), or None.
py::object session_zone(py::handle data) {
    try {
        return data.attr("sparkSession").attr("conf").attr("get")("spark.sql.session.timeZone");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
    return py::none();
}

// A Spark frame's rows as a pandas frame that keeps what toPandas would merge or move.
// toPandas gives an instant (timestamp) as the wall-clock time of the session's zone, so two
// instants of the autumn clock change that share an hour of that zone became one stamp; here
// an instant is read as its epoch microseconds and held as a stamp aware of its zone (the
// session's; UTC where pandas does not know that zone), so that it stays the instant it was.
// toPandas also makes a float column's NaN and its null the same missing value: the rows
// that hold NaN go to `nan_cells` (column name -> flags of those rows, for columns that have
// any), for as_spark to write NaN again.  Both are read in the one collect of the rows.
py::object spark_rows(py::object data, py::dict& nan_cells) {
    py::object types = vb::import("pyspark.sql.types");
    py::object F = vb::import("pyspark.sql.functions");
    py::list fields(data.attr("schema").attr("fields"));
    const std::size_t n = fields.size();
    std::vector<std::size_t> stamps, floats;
    for (std::size_t i = 0; i < n; ++i) {
        py::object type = fields[i].attr("dataType");
        if (py::isinstance(type, types.attr("TimestampType"))) stamps.push_back(i);
        if (py::isinstance(type, py::make_tuple(types.attr("FloatType"), types.attr("DoubleType"))))
            floats.push_back(i);
    }
    if (stamps.empty() && floats.empty()) return data.attr("toPandas")();
    py::list own = own_names(n);
    py::object renamed = data.attr("toDF")(*own);
    py::list columns;
    for (std::size_t i = 0; i < n; ++i) {
        py::object column = F.attr("col")(own[i]);
        const bool stamp = std::find(stamps.begin(), stamps.end(), i) != stamps.end();
        columns.append(stamp ? F.attr("unix_micros")(column).attr("alias")(own[i]) : column);
    }
    for (std::size_t i : floats)
        columns.append(F.attr("isnull")(F.attr("col")(own[i])).attr("alias")("null" + std::to_string(i)));
    py::object frame = renamed.attr("select")(*columns).attr("toPandas")();
    py::object all = py::slice(py::none(), py::none(), py::none());
    std::size_t at = n;
    for (std::size_t i : floats) {
        py::object nulls = frame.attr("iloc")[py::make_tuple(all, at++)].attr("to_numpy")("dtype"_a = "bool");
        py::object missing = frame.attr("iloc")[py::make_tuple(all, i)].attr("isna")().attr("to_numpy")();
        py::object nan = missing.attr("__and__")(nulls.attr("__invert__")());
        // (a name the frame repeats cannot tell its columns apart: their NaN are read as null)
        py::object name = fields[i].attr("name");
        if (vb::truth(nan.attr("any")()) && data.attr("columns").attr("count")(name).cast<int>() == 1)
            nan_cells[name] = nan;
    }
    frame = frame.attr("iloc")[py::make_tuple(all, py::slice(py::none(), py::int_(n), py::none()))].attr("copy")();
    py::object zone = session_zone(data);
    for (std::size_t i : stamps) {
        py::object column = frame.attr("iloc")[py::make_tuple(all, i)];
        py::object missing = column.attr("isna")().attr("to_numpy")();
        py::object micros = column.attr("to_numpy")("dtype"_a = "int64", "na_value"_a = 0);
        py::object at_utc = pd().attr("to_datetime")(micros, "unit"_a = "us", "utc"_a = true);
        if (vb::truth(missing.attr("any")())) at_utc = at_utc.attr("where")(missing.attr("__invert__")());
        py::object shown_in = at_utc;
        if (!zone.is_none()) {
            try {
                shown_in = at_utc.attr("tz_convert")(zone);
            } catch (py::error_already_set& e) {  // a zone pandas does not know: kept in UTC
                if (!e.matches(PyExc_Exception)) throw;
            }
        }
        frame.attr("isetitem")(i, pd().attr("Series")(shown_in, "index"_a = frame.attr("index")));
    }
    frame.attr("columns") = data.attr("columns");
    return frame;
}

py::object frame_of(py::object data, const py::list& keys, py::object ts, py::list& values) {
    py::object np = vb::import("numpy");
    if (py::isinstance(data, this_module.get("MultiTimeSeries"))) return data.attr("_frame").attr("copy")();
    if (py::isinstance(data, pd().attr("DataFrame"))) return data.attr("copy")();
    if (is_spark_frame(data)) {
        if (vb::hasattr(data, "toPandas")) return data.attr("toPandas")();
        return data.attr("to_pandas")();
    }
    if (vb::hasattr(data, "to_df") && !py::isinstance(data, np.attr("ndarray"))) {
        // A library series: its one value column "value" takes the one value name, and a
        // series without times gets the row number as its timestamp.
        py::object df = data.attr("to_df")();
        py::object columns = df.attr("columns");
        if (py::len(values) == 1 && !vb::contains(columns, values[0]) && vb::contains(columns, py::str("value"))) {
            py::dict rename;
            rename["value"] = values[0];
            df = df.attr("rename")("columns"_a = rename);
        }
        // A keyed multi series labels its groups in "key": one key name takes it, several
        // take the parts of each group label.
        if (py::len(keys) > 0 && vb::contains(df.attr("columns"), py::str("key"))) {
            bool missing = false;
            for (py::handle k : keys) missing = missing || !vb::contains(df.attr("columns"), k);
            if (missing && py::len(keys) == 1) {
                py::dict rename;
                rename["key"] = keys[0];
                df = df.attr("rename")("columns"_a = rename);
            } else if (missing) {
                py::object labels = df.attr("pop")("key");
                std::size_t at = 0;
                for (py::handle k : keys) {
                    py::list part;
                    for (py::handle label : labels)
                        part.append(py::reinterpret_borrow<py::object>(label)[py::int_(at)]);
                    df.attr("insert")(at, k, pd().attr("Series")(part, "index"_a = df.attr("index")));
                    ++at;
                }
            }
        }
        if (!ts.is_none() && !vb::contains(df.attr("columns"), ts)) {
            if (vb::contains(df.attr("columns"), py::str("timestamp"))) {
                py::dict rename;
                rename["timestamp"] = ts;
                df = df.attr("rename")("columns"_a = rename);
            } else {
                df.attr("insert")(0, ts, np.attr("arange")(py::len(df)));
            }
        }
        return df;
    }
    py::object a = np.attr("asarray")(data);
    if (a.attr("ndim").cast<int>() == 1) a = a.attr("reshape")(-1, 1);
    if (a.attr("ndim").cast<int>() != 2)
        vb::raise(vb::exc_ValueError(), "an array series must be one- or two-dimensional");
    const long long cols = a.attr("shape")[py::int_(1)].cast<long long>();
    if (py::len(values) != static_cast<std::size_t>(cols))
        vb::raise(vb::exc_ValueError(),
                  "value_columns must name each of the " + std::to_string(cols) + " columns of the array");
    py::object frame = pd().attr("DataFrame")(a, "columns"_a = values);
    frame.attr("insert")(0, ts.is_none() ? py::object(py::str("timestamp")) : ts, np.attr("arange")(py::len(a)));
    return frame;
}

py::object init(py::object self, py::object data, py::object key_column, py::object timestamp_column,
                py::object value_columns) {
    py::list keys = names(key_column), values = names(value_columns);
    py::dict nan_cells;  // a float column's rows that hold NaN (not null), of a Spark frame
    const bool from_spark = is_spark_frame(data) && vb::hasattr(data, "toPandas");
    py::object frame = from_spark ? spark_rows(data, nan_cells) : frame_of(data, keys, timestamp_column, values);
    if (py::isinstance(data, this_module.get("MultiTimeSeries")))
        nan_cells = py::dict(vb::getattr(data, "_spark_nan", py::dict()));
    py::object ts = timestamp_column;
    if (ts.is_none() && vb::contains(frame.attr("columns"), py::str("timestamp"))) ts = py::str("timestamp");
    // else the first datetime column that is no key column carries the time stamps
    if (ts.is_none()) {
        py::object is_dt = vb::import_attr("pandas.api.types", "is_datetime64_any_dtype");
        py::object dtypes = frame.attr("dtypes");
        py::list columns(frame.attr("columns"));
        for (std::size_t i = 0; i < columns.size() && ts.is_none(); ++i)
            if (!vb::contains(keys, columns[i]) && vb::truth(is_dt(dtypes.attr("iloc")[py::int_(i)]))) ts = columns[i];
    }
    require_columns(frame, keys, "key columns");
    py::list tsl;
    if (!ts.is_none()) tsl.append(ts);
    require_columns(frame, tsl, "timestamp column");
    if (py::len(values) == 0)
        for (py::handle c : frame.attr("columns"))
            if (!vb::contains(keys, c) && !(ts.is_none() ? false : vb::eq(c, ts))) values.append(c);
    require_columns(frame, values, "value columns");
    py::dict d = self.attr("__dict__");
    d["_frame"] = frame;
    // the Spark types of a Spark frame's columns, for as_spark to make them again
    if (from_spark)
        d["_spark_schema"] = data.attr("schema");
    else if (py::isinstance(data, this_module.get("MultiTimeSeries")))
        d["_spark_schema"] = vb::getattr(data, "_spark_schema", py::none());
    d["_spark_nan"] = nan_cells;
    d["key_column"] = key_column;
    d["timestamp_column"] = ts;
    d["value_columns"] = value_columns.is_none() ? py::object(values) : value_columns;
    d["_keys"] = keys;
    d["_values"] = values;
    return py::none();
}

// A group label as the library series carry it: a null key (None, NaN, NaT, pd.NA) is None,
// so that the group of null keys is one group that compares equal to itself.
py::object plain_label(py::handle value) {
    if (py::isinstance<py::tuple>(value)) {
        py::list parts;
        for (py::handle v : value) parts.append(plain_label(v));
        return py::tuple(parts);
    }
    if (vb::truth(vb::import_attr("pandas.api.types", "is_scalar")(value)) && vb::truth(pd().attr("isna")(value)))
        return py::none();
    return py::reinterpret_borrow<py::object>(value);
}

std::string shown(py::handle v) { return py::repr(v).cast<std::string>(); }

// Whether the rows of a series may be read in any order (set for the span of a transform
// whose result on a row does not depend on the order of the rows: _rows_in_any_order()).
py::object any_order_flag() { return this_module.get("_ANY_ROW_ORDER"); }

// Whether `column` holds time stamps that strictly increase from its first row on, none of
// them missing: rows already in time order, which need no sort.  Read on numbers and
// datetimes only (other stamps go through the sort, which names what cannot be ordered).
bool strictly_increasing(py::object column) {
    py::object np = vb::import("numpy");
    const long long n = static_cast<long long>(py::len(column));
    const std::string kind = py::str(column.attr("dtype").attr("kind")).cast<std::string>();
    py::object values;
    if (kind == "i" || kind == "u" || kind == "f") {
        if (py::isinstance(column.attr("dtype"), vb::import_attr("pandas.api.extensions", "ExtensionDtype")))
            return false;  // nullable numbers: their missing values go through the sort
        values = column.attr("to_numpy")();
    } else if (kind == "M" || kind == "m") {
        values = vb::getattr(column.attr("array"), "asi8", py::none());  // NaT is the least integer
        if (values.is_none()) return false;
    } else {
        return false;
    }
    if (n == 0) return true;
    if (vb::truth(vb::import_attr("pandas", "isna")(column.attr("iloc")[py::int_(0)]))) return false;
    if (n == 1) return true;
    py::object head = py::slice(py::none(), py::int_(-1), py::none()), tail = py::slice(py::int_(1), py::none(), py::none());
    return vb::truth(np.attr("all")(np.attr("greater")(values.attr("__getitem__")(tail), values.attr("__getitem__")(head))));
}

// The rows of each series of the data model, in the order of the library series that
// as_sesko makes: a list of (group label, row positions in the frame).  The groups are
// those of the key columns in order of first appearance, a null key a group of its own
// (label None; one group, label None, without keys); each group's rows are ordered by
// the timestamp column, rows of one time stamp refused, as are rows without one.  Within
// _rows_in_any_order() such rows are taken: rows of one stamp keep the frame's order and
// rows without one come last in their group.
py::list series_rows(py::object self) {
    py::object np = vb::import("numpy");
    py::object frame = self.attr("_frame");
    py::object ts = self.attr("timestamp_column");
    py::list keys = self.attr("_keys");
    const bool any_order = vb::truth(any_order_flag().attr("get")());
    const long long n = static_cast<long long>(py::len(frame));
    py::object codes;  // the group of each row, numbered by first appearance
    if (py::len(keys) == 0) {
        // rows already in time order (a log read as it was written) are the series as they stand
        if (ts.is_none() || strictly_increasing(frame.attr("__getitem__")(ts))) {
            py::list out;
            out.append(py::make_tuple(py::none(), np.attr("arange")(n)));
            return out;
        }
        codes = np.attr("zeros")(n, "dtype"_a = "int64");
    } else {
        // observed: a category key numbers the groups that have rows (pandas warns of
        // its default changing otherwise)
        codes = frame
                    .attr("groupby")(keys.size() == 1 ? py::object(keys[0]) : py::object(keys), "sort"_a = false,
                                     "dropna"_a = false, "observed"_a = true)
                    .attr("ngroup")()
                    .attr("to_numpy")("dtype"_a = "int64");
    }
    py::object by_group = np.attr("argsort")(codes, "kind"_a = "stable");
    py::object order = by_group;
    if (!ts.is_none()) {
        py::object column = frame.attr("__getitem__")(ts);
        py::object is_missing = column.attr("isna")().attr("to_numpy")();
        py::object missing = np.attr("flatnonzero")(is_missing);
        std::vector<std::size_t> empty_rows;
        for (py::handle r : missing) empty_rows.push_back(r.cast<std::size_t>());
        if (!empty_rows.empty() && !any_order)
            vb::raise(vb::exc_ValueError(),
                      "the timestamp column " + shown(ts) + " has no time stamp in " +
                          vb::RowNames(frame).rows(empty_rows) +
                          ": give every row its time stamp, or drop those rows");
        py::object stamps;
        try {
            stamps = pd().attr("factorize")(column, "sort"_a = true)[py::int_(0)];
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_TypeError)) throw;
            vb::raise_from(e, vb::exc_ValueError(),
                           "the time stamps of the timestamp column " + shown(ts) +
                               " cannot be put in order: " + vb::str_of(e.value()).cast<std::string>());
        }
        // a row without a stamp (code -1) after every stamped row
        if (!empty_rows.empty()) stamps = np.attr("where")(is_missing, n, stamps);
        // ordered by time stamp, then (stably) by group: each group's rows in time order
        py::object by_time = np.attr("argsort")(stamps, "kind"_a = "stable");
        order = by_time.attr("__getitem__")(
            np.attr("argsort")(codes.attr("__getitem__")(by_time), "kind"_a = "stable"));
        py::object t = stamps.attr("__getitem__")(order), g = codes.attr("__getitem__")(order);
        py::object head = py::slice(py::none(), py::int_(-1), py::none()), tail = py::slice(py::int_(1), py::none(), py::none());
        py::object repeated = any_order ? np.attr("zeros")(0, "dtype"_a = "int64")
                                        : np.attr("flatnonzero")(
            t.attr("__getitem__")(tail).attr("__eq__")(t.attr("__getitem__")(head)).attr("__and__")(
                g.attr("__getitem__")(tail).attr("__eq__")(g.attr("__getitem__")(head))));
        if (py::len(repeated) > 0) {
            const auto at = repeated[py::int_(0)].cast<std::size_t>();
            const auto first = order[py::int_(at)].cast<std::size_t>(), second = order[py::int_(at + 1)].cast<std::size_t>();
            std::string where;
            if (py::len(keys) > 0) {
                py::list key;
                for (py::handle k : keys) key.append(frame.attr("__getitem__")(k).attr("iloc")[py::int_(first)]);
                where = " in the series of key " + shown(key.size() == 1 ? py::object(key[0]) : py::object(py::tuple(key)));
            }
            vb::RowNames rows(frame);
            vb::raise(vb::exc_ValueError(),
                      "the timestamp column " + shown(ts) + " repeats the time stamp " +
                          vb::message_text(column.attr("iloc")[py::int_(first)]) + where + " (" +
                          rows.row(first) + " and " + rows.row(second) +
                          "): a series has one value per time stamp; name the key column(s) that tell its series "
                          "apart, or drop the repeated rows");
        }
    }
    // one (label, rows) per group, groups in order of first appearance
    py::list out;
    if (py::len(keys) == 0) {
        out.append(py::make_tuple(py::none(), order));
        return out;
    }
    if (n == 0) return out;
    py::object sorted_groups = codes.attr("__getitem__")(order);
    py::object starts = np.attr("flatnonzero")(np.attr("diff")(sorted_groups, "prepend"_a = -1));
    py::list parts = np.attr("split")(order, starts.attr("__getitem__")(py::slice(py::int_(1), py::none(), py::none())));
    for (py::handle rows : parts) {
        py::object first = py::reinterpret_borrow<py::object>(rows)[py::int_(0)];
        py::list label;
        for (py::handle k : keys) label.append(frame.attr("__getitem__")(k).attr("iloc")[first]);
        py::object l = label.size() == 1 ? py::object(label[0]) : py::object(py::tuple(label));
        out.append(py::make_tuple(plain_label(l), rows));
    }
    return out;
}

// The time ticks of the library series of `rows` (in time order): the timestamp column when
// it holds whole numbers, else None (the series numbers its values 0, 1, ...).
py::object ticks_of(py::object rows, py::object ts) {
    if (ts.is_none() || !vb::contains(rows.attr("columns"), ts)) return py::none();
    py::object column = rows.attr("__getitem__")(ts);
    const std::string kind = py::str(column.attr("dtype").attr("kind")).cast<std::string>();
    if (kind != "i" && kind != "u") return py::none();
    py::object ticks = column.attr("to_numpy")("dtype"_a = "int64");
    // rows of one stamp, read in any order, have no ticks of their own
    py::object np = vb::import("numpy");
    if (py::len(ticks) > 1 && !vb::truth(np.attr("all")(np.attr("diff")(ticks).attr("__gt__")(0)))) return py::none();
    return ticks;
}

// One library series of the value column `value` of `rows`, labelled by the rows' index.
py::object library_series(py::object lib, py::object rows, py::object ts, py::handle value) {
    return lib.attr("TimeSeries")(rows.attr("__getitem__")(value).attr("to_numpy")("dtype"_a = "float64"),
                                  ticks_of(rows, ts), "index"_a = rows.attr("index"));
}

py::object as_sesko(py::object self, py::object is_multi) {
    py::object lib = py::module_::import("velmora.deps.sesko.data_structures.multi_time_series.MultiTimeSeries");
    py::object frame = self.attr("_frame");
    py::object ts = self.attr("timestamp_column");
    py::list keys = self.attr("_keys");
    py::list values = self.attr("_values");
    py::list groups = series_rows(self);
    const auto n = py::len(frame);
    auto rows_of = [&](py::handle group) -> py::object {
        py::object positions = py::reinterpret_borrow<py::object>(group)[py::int_(1)];
        // all rows in the frame's order: the frame itself, not a copy of it
        if (py::len(positions) == n &&
            vb::truth(vb::import_attr("numpy", "array_equal")(positions, vb::import_attr("numpy", "arange")(n))))
            return frame;
        return frame.attr("iloc")[positions];
    };
    if (py::len(keys) == 0 && py::len(values) == 1 && !vb::truth(is_multi))
        return library_series(lib, rows_of(groups[0]), ts, values[0]);
    py::dict series;
    if (py::len(keys) == 0) {
        py::object rows = rows_of(groups[0]);
        for (py::handle v : values) series[v] = library_series(lib, rows, ts, v);
    } else {
        for (py::handle group : groups) {
            py::object rows = rows_of(group);
            for (py::handle v : values)
                series[py::make_tuple(group[py::int_(0)], v)] = library_series(lib, rows, ts, v);
        }
    }
    return lib.attr("MultiTimeSeries")(series);
}

// The frame as Spark is to read it under `schema`: a Spark frame's rows read into pandas
// hold a nullable integer column as floats (NaN for null) and a null float as NaN; they are
// handed back as Python numbers and None, so that Spark makes integers and nulls of them
// again, but for the cells `nan_cells` flags, which stay NaN.  Time stamps need nothing:
// under a schema Spark reads naive ones in the session's time zone, as it wrote them, and
// zone-aware ones (instants read from Spark) as the instants they are.
py::object spark_ready(py::object frame, py::object schema, py::dict nan_cells) {
    py::object types = vb::import("pyspark.sql.types");
    py::object integral = py::make_tuple(types.attr("ByteType"), types.attr("ShortType"), types.attr("IntegerType"),
                                         types.attr("LongType"));
    py::object floating = py::make_tuple(types.attr("FloatType"), types.attr("DoubleType"));
    py::object out = frame;
    std::size_t at = 0;
    for (py::handle field : schema.attr("fields")) {
        py::object column = frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), at++)];
        const std::string kind = py::str(column.attr("dtype").attr("kind")).cast<std::string>();
        py::object type = field.attr("dataType");
        const bool as_int = py::isinstance(type, integral) && kind == "f";
        if (!(as_int || (py::isinstance(type, floating) && kind == "f"))) continue;
        py::object missing = column.attr("isna")();
        if (!vb::truth(missing.attr("any")())) continue;
        py::object nan = as_int ? py::object(py::none()) : nan_cells.attr("get")(field.attr("name"));
        if (!nan.is_none()) missing = missing.attr("__and__")(nan.attr("__invert__")());
        py::list cells;
        py::list flags = missing.attr("tolist")();
        std::size_t i = 0;
        for (py::handle v : column.attr("tolist")()) {
            if (vb::truth(flags[i++]))
                cells.append(py::none());
            else
                cells.append(as_int ? py::object(py::int_(py::reinterpret_borrow<py::object>(v)))
                                    : py::reinterpret_borrow<py::object>(v));
        }
        if (out.is(frame)) out = frame.attr("copy")("deep"_a = false);
        out.attr("isetitem")(at - 1, pd().attr("Series")(cells, "index"_a = frame.attr("index"), "dtype"_a = "object"));
    }
    return out;
}

// The Spark frame of `frame` (under `schema`, None: Spark's own reading of the pandas types),
// whose float columns named in `nan_cells` hold NaN on the rows it flags.  Spark reads a NaN
// of a pandas frame as null when it goes through Arrow, so those cells are made NaN again in
// Spark, from flags that travel with the rows.
py::object spark_frame(py::object session, py::object frame, py::object schema, py::dict nan_cells) {
    std::vector<std::pair<std::size_t, py::object>> kept;  // (column position, NaN flags)
    std::size_t at = 0;
    for (py::handle name : frame.attr("columns")) {
        py::object flags = nan_cells.attr("get")(name);
        py::object column = frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), at)];
        if (!flags.is_none() && py::len(flags) == py::len(frame) &&
            vb::truth(frame.attr("columns").attr("is_unique")) &&
            py::str(column.attr("dtype").attr("kind")).cast<std::string>() == "f" && vb::truth(flags.attr("any")()))
            kept.emplace_back(at, flags);
        ++at;
    }
    py::object rows = schema.is_none() ? frame : spark_ready(frame, schema, nan_cells);
    if (kept.empty())
        return schema.is_none() ? session.attr("createDataFrame")(rows)
                                : session.attr("createDataFrame")(rows, "schema"_a = schema);
    py::object types = vb::import("pyspark.sql.types");
    py::object F = vb::import("pyspark.sql.functions");
    const std::size_t n = py::len(frame.attr("columns"));
    py::list own = own_names(n);
    rows = rows.attr("copy")("deep"_a = false);
    rows.attr("columns") = own;
    py::list fields;
    if (!schema.is_none())
        for (std::size_t i = 0; i < n; ++i) {
            py::object field = py::list(schema.attr("fields"))[i];
            fields.append(types.attr("StructField")(own[i], field.attr("dataType"), field.attr("nullable")));
        }
    for (auto& [position, flags] : kept) {
        py::str flag("nan" + std::to_string(position));
        rows.attr("insert")(py::len(rows.attr("columns")), flag, flags);
        fields.append(types.attr("StructField")(flag, types.attr("BooleanType")(), false));
    }
    py::object made = schema.is_none() ? session.attr("createDataFrame")(rows)
                                       : session.attr("createDataFrame")(rows, "schema"_a = types.attr("StructType")(fields));
    py::list made_fields(made.attr("schema").attr("fields"));
    py::list columns;
    for (std::size_t i = 0; i < n; ++i) columns.append(F.attr("col")(own[i]));
    for (auto& [position, flags] : kept) {
        py::object nan = F.attr("lit")(py::float_(std::nan(""))).attr("cast")(made_fields[position].attr("dataType"));
        columns[position] = F.attr("when")(F.attr("col")("nan" + std::to_string(position)), nan)
                                .attr("otherwise")(F.attr("col")(own[position]))
                                .attr("alias")(own[position]);
    }
    return made.attr("select")(*columns).attr("toDF")(*py::list(frame.attr("columns")));
}

py::object as_spark(py::object self, py::object schema) {
    py::object session = vb::import_from("velmora.deps.marlo_ts.toolkit.spark_session", "local_session")();
    py::object frame = self.attr("_frame");
    if (schema.is_none()) {
        schema = vb::getattr(self, "_spark_schema", py::none());
        if (!schema.is_none() && !py::list(schema.attr("names")).equal(py::list(frame.attr("columns"))))
            schema = py::none();
    }
    return spark_frame(session, frame, schema, py::dict(vb::getattr(self, "_spark_nan", py::dict())));
}

}  // namespace
}  // namespace velmora::timeseries

PYBIND11_MODULE(timeseries, m) {
    using namespace velmora::timeseries;
    this_module.set(m);
    m.doc() = "Series of the time-series data model.";
    const py::object none = py::none();
    vb::ClassBuilder(m, "MultiTimeSeries")
        .doc("Keyed time series with a timestamp column and value columns, held as one pandas frame.")
        .init({vb::arg("data"), vb::arg("key_column", none), vb::arg("timestamp_column", none),
               vb::arg("value_columns", none)},
              &init)
        .method(
            "as_pandas", {}, [](py::object self) { return self.attr("_frame").attr("copy")("deep"_a = true); },
            "The series as a pandas frame (a copy).")
        .method("as_spark", {vb::arg("schema", none)}, &as_spark,
                "The series as a Spark frame on the process's local Spark, its columns of the types of `schema` (a "
                "StructType naming each column in order; None: those of the Spark frame it was read from, where its "
                "columns are still those).")
        .method("_series_rows", {}, &series_rows,
                "The rows of each library series, in as_sesko's order: a list of (group label or None, row "
                "positions in time order).")
        .method("as_sesko", {vb::arg("is_multi", false)}, &as_sesko,
                "The series as a time-series library series: a TimeSeries for one unkeyed value column, else (or with "
                "is_multi) a MultiTimeSeries.")
        .method("__len__", {}, [](py::object self) -> py::object { return py::int_(py::len(self.attr("_frame"))); })
        .method("__repr__", {},
                [](py::object self) -> py::object {
                    return py::str("MultiTimeSeries(keys={!r}, timestamp={!r}, values={!r}, rows={})")
                        .attr("format")(self.attr("_keys"), self.attr("timestamp_column"), self.attr("_values"),
                                        py::len(self.attr("_frame")));
                })
        .finish();
    m.attr("AnyTimeSeriesType") = vb::import_attr("typing", "Any");
    m.attr("_ANY_ROW_ORDER") =
        vb::import_attr("contextvars", "ContextVar")("velmora_any_row_order", "default"_a = false);
    vb::ClassBuilder(m, "_rows_in_any_order")
        .doc("Within it (a with block, in this thread or task), series are read whatever their rows' order: rows "
             "of one time stamp, or of none, are taken.  For transforms whose result on a row does not depend on "
             "the order of the rows.")
        .method("__enter__", {},
                [](py::object self) -> py::object {
                    self.attr("__dict__")["_token"] = any_order_flag().attr("set")(true);
                    return self;
                })
        .method("__exit__", {vb::arg("kind"), vb::arg("value"), vb::arg("trace")},
                [](py::object self, py::object, py::object, py::object) -> py::object {
                    any_order_flag().attr("reset")(self.attr("__dict__").attr("pop")("_token"));
                    return py::bool_(false);
                })
        .finish();
    vb::def(
        m, "_plain_label", {vb::arg("label")}, [](py::object label) { return plain_label(label); },
        "A group label as the library series carry it: a null key (None, NaN, NaT) is None.");
}
