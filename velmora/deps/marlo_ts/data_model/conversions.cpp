// velmora.deps.marlo_ts.data_model.conversions: the series kinds and the converters that
// move a time-series input between forms.
//
// A converter takes a series input and the names of its key, timestamp and value sources
// and returns (converted value, inverse conversion); the inverse conversion takes an
// algorithm's result and whether its shape differs from the input's, and gives the result
// back in the caller's kind.  _to_dm_converter gives a data-model series; _to_sesko_converter
// and _to_sesko_mts_converter the time-series library's series (default / multi form),
// and their inverse conversions write a same-shape result back into a copy of the
// caller's frame (a Spark frame: into its rows as the forward conversion collected them,
// made a Spark frame again).
//
// The write-back puts each value on the row it was made from and keeps the caller's rows in
// their order: the result's series are matched to the series the forward conversion made
// (key groups, a null key a group of its own, each group in time order) by key, and their
// values to those series' rows by the row labels they carry, so a frame whose index repeats
// labels (frames concatenated) is matched too.  A single value name is one name (not a
// sequence of one-character names); the value columns written come back as float64 (in a
// Spark frame: double, a missing value as null), the other columns of a Spark frame as the
// caller's (its instants, and NaN told from null).
#include <functional>
#include <string>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::conversions {
vb::ModuleRef this_module;

namespace {

enum class Library { Default, Multi };

py::object dm_type() { return this_module.get("dm").attr("MultiTimeSeries"); }

py::object first(py::object pair) { return pair[py::int_(0)]; }

py::object to_dm(py::object input, py::object key, py::object ts, py::object values) {
    return first(this_module.get("_to_dm_converter")(input, key, ts, values));
}

py::object inverse_function(const char* owner, std::function<py::object(py::object, py::object)> body) {
    py::object impl =
        vb::fast_callable(std::string(owner) + "._inverse_conversion",
                          [body](py::object data, py::object shape_change) { return body(data, shape_change); });
    return vb::make_function("_inverse_conversion", std::string(owner) + ".<locals>._inverse_conversion",
                             this_module.name(), nullptr, {vb::arg("data"), vb::arg("shape_change")}, impl, nullptr);
}

py::object dm_converter(py::object input, py::object key, py::object ts, py::object values) {
    py::object converted =
        py::isinstance(input, dm_type())
            ? input
            : dm_type()(input, "key_column"_a = key, "timestamp_column"_a = ts, "value_columns"_a = values);
    py::object inverse = inverse_function("_to_dm_converter", [input, key, ts, values](py::object data, py::object) {
        if (py::isinstance(input, dm_type()) && py::isinstance(data, dm_type())) return data;
        return first(this_module.get("_to_dm_converter")(data, key, ts, values));
    });
    return py::make_tuple(converted, inverse);
}

std::string shown(py::handle v) { return py::repr(v).cast<std::string>(); }

// The caller's rows that the values of one result series go to, in the series' order:
// `rows` are the positions in the working frame of the series the forward conversion made
// (time order), `labels` the result series' own row labels (None: none).  Labels the same
// as those rows' take them as they are; other labels are looked up among those rows'
// labels, which must then tell the rows apart.
py::object matched_rows(py::object frame, py::object rows, py::object labels, py::handle key) {
    if (labels.is_none()) return rows;
    py::object own = frame.attr("index").attr("take")(rows);
    if (vb::truth(own.attr("equals")(labels))) return rows;
    if (!vb::truth(own.attr("is_unique")))
        vb::raise(vb::exc_ValueError(),
                  "the frame's index repeats the labels " +
                      shown(own.attr("__getitem__")(own.attr("duplicated")()).attr("unique")().attr("tolist")()) +
                      " and the result's series " + shown(key) +
                      " holds its rows in another order: its rows cannot be matched to the frame's");
    py::object at = own.attr("get_indexer")(labels);
    py::object unknown = vb::import("numpy").attr("flatnonzero")(at.attr("__lt__")(0));
    if (py::len(unknown) > 0 || !vb::truth(py::reinterpret_borrow<py::object>(labels).attr("is_unique")))
        vb::raise(vb::exc_ValueError(), "the result's series " + shown(key) + " has rows labelled " +
                                            shown(py::reinterpret_borrow<py::object>(labels).attr("tolist")()) +
                                            ", which are not each one row of its series in the frame (" +
                                            shown(own.attr("tolist")()) + ")");
    return rows.attr("__getitem__")(at);
}

// Writes the values of `data` (the algorithm's same-shape result) into the value columns
// `names` of `frame` (the caller's rows in the caller's order), each value on the row it
// was made from: `series` is the data-model series of `frame`, whose series_rows are the
// forward conversion's series found again (key groups, each in time order); the result's
// series are matched to them by key, then row by row by their row labels.  The value
// columns become float64.
void write_back(py::object frame, py::object series, py::list names, py::object data, py::object multi_type) {
    py::object np = vb::import("numpy");
    const bool keyed = py::len(series.attr("_keys")) > 0;
    // the series the forward conversion made: their library key -> (rows, value name)
    py::dict targets;
    for (py::handle group : py::list(series.attr("_series_rows")())) {
        py::object label = group[py::int_(0)], rows = group[py::int_(1)];
        for (py::handle name : names)
            targets[keyed ? py::object(py::make_tuple(label, name)) : py::reinterpret_borrow<py::object>(name)] =
                py::make_tuple(rows, name);
    }
    py::list parts;  // (key, series) of the result
    if (py::isinstance(data, multi_type)) {
        for (auto kv : py::dict(data.attr("materialize")())) parts.append(py::make_tuple(kv.first, kv.second));
    } else {
        if (py::len(targets) != 1)
            vb::raise(vb::exc_ValueError(), "the result is one series, and the data has " +
                                                std::to_string(py::len(targets)) + " series (" +
                                                shown(py::list(targets.attr("keys")())) + ")");
        data.attr("values");  // a result that is no series fails here, in its own words
        parts.append(py::make_tuple(py::list(targets.attr("keys")())[0], data));
    }
    const auto n = static_cast<long long>(py::len(frame));
    py::dict columns;
    for (py::handle name : names) columns[name] = np.attr("full")(n, np.attr("nan"));
    py::set done;
    py::object plain = this_module.get("dm").attr("timeseries").attr("_plain_label");
    for (py::handle part : parts) {
        py::object k = part[py::int_(0)], s = part[py::int_(1)];
        py::object found = keyed && py::isinstance<py::tuple>(k) && py::len(k) == 2
                               ? py::object(py::make_tuple(plain(k[py::int_(0)]), k[py::int_(1)]))
                               : k;
        if (!targets.contains(found))
            vb::raise(vb::exc_KeyError(), "the result's series " + shown(k) + " is none of the data's series " +
                                              shown(py::list(targets.attr("keys")())));
        if (done.contains(found))
            vb::raise(vb::exc_ValueError(), "the result has the series " + shown(k) + " twice");
        done.add(found);
        py::tuple target = targets[found];
        py::object rows = target[0];
        py::object got = np.attr("asarray")(s.attr("values"), "dtype"_a = "float64");
        if (py::len(got) != py::len(rows))
            vb::raise(vb::exc_ValueError(), "the result's series " + shown(k) + " has " +
                                                std::to_string(py::len(got)) + " values for the " +
                                                std::to_string(py::len(rows)) + " rows of its series in the data");
        columns[target[1]].attr("__setitem__")(matched_rows(frame, rows, vb::getattr(s, "_index", py::none()), k),
                                               got);
    }
    if (py::len(done) != py::len(targets)) {
        py::list missing;
        for (auto kv : targets)
            if (!done.contains(kv.first)) missing.append(kv.first);
        vb::raise(vb::exc_KeyError(), "the result has no series for " + shown(missing) + " of the data");
    }
    for (auto kv : columns) frame.attr("__setitem__")(kv.first, kv.second);
}

// The Spark types of a Spark frame whose value columns `names` were written: the caller's
// own for every other column (so that an int stays an int and a time stamp the instant it
// was), double for the written ones.
py::object written_schema(py::object schema, const py::list& names) {
    py::object types = vb::import("pyspark.sql.types");
    py::list fields;
    for (py::handle field : schema.attr("fields")) {
        if (vb::contains(names, field.attr("name")))
            fields.append(types.attr("StructField")(field.attr("name"), types.attr("DoubleType")(), true));
        else
            fields.append(field);
    }
    return types.attr("StructType")(fields);
}

// `forward` is the data-model series the forward conversion made of a Spark frame (None for
// other inputs): its rows, collected once, are the rows the result was made from.
py::object sesko_inverse(Library lib, py::object input, py::object forward, py::object key, py::object ts,
                         py::object values, py::object data, py::object shape_change) {
    py::object library =
        this_module.get("sesko").attr("data_structures").attr("multi_time_series").attr("MultiTimeSeries");
    py::object single_type = library.attr("TimeSeries");
    py::object multi_type = library.attr("MultiTimeSeries");
    if (lib == Library::Default && py::isinstance(input, single_type) && py::isinstance(data, single_type)) return data;
    if (py::isinstance(input, multi_type) && py::isinstance(data, multi_type)) return data;

    const bool have_spark = vb::truth(this_module.get("HAVE_PYSPARK"));
    const bool from_dm = py::isinstance(input, dm_type());
    const bool from_pandas = py::isinstance(input, this_module.get("pd").attr("DataFrame"));
    const bool from_spark =
        have_spark && py::isinstance(input, this_module.get("pyspark").attr("sql").attr("DataFrame"));

    py::object out;
    py::object spark_schema = py::none();  // the Spark types of the frame written back
    if (!vb::truth(shape_change) && (from_dm || from_pandas || from_spark)) {
        // The working frame: a copy of the caller's rows, in the caller's order (a Spark
        // frame's rows as the forward conversion collected them: Spark need not give its
        // rows in the same order twice).
        py::object df = from_dm       ? input.attr("as_pandas")().attr("copy")("deep"_a = true)
                        : from_pandas ? input.attr("copy")("deep"_a = true)
                                      : forward.attr("as_pandas")();
        // One name, given as text, is a list of that one name; no names are the value
        // columns the data model took (every column but the key and timestamp columns).
        py::object names = py::isinstance<py::str>(values) ? py::object(py::make_tuple(values)) : values;
        py::object series = to_dm(df, key, ts, values);
        if (names.is_none()) names = series.attr("_values");
        write_back(df, series, py::list(names), data, multi_type);
        out = to_dm(df, key, ts, values);
        if (from_spark) {
            spark_schema = written_schema(input.attr("schema"), py::list(names));
            // the caller's NaN cells (not null) of the columns not written, on the rows they
            // were read from (df holds those rows in that order)
            py::dict kept;
            for (auto kv : py::dict(vb::getattr(forward, "_spark_nan", py::dict())))
                if (!vb::contains(py::list(names), kv.first)) kept[kv.first] = kv.second;
            out.attr("__dict__")["_spark_nan"] = kept;
        }
    } else {
        out = to_dm(data, key, ts, values);
    }

    if (from_pandas) return out.attr("as_pandas")();
    const bool library_input = lib == Library::Default
                                   ? (py::isinstance(input, single_type) || py::isinstance(input, multi_type))
                                   : py::isinstance(input, multi_type);
    if (library_input) return out.attr("as_sesko")();
    if (from_spark) return out.attr("as_spark")("schema"_a = spark_schema);
    return out;
}

py::object sesko_converter(Library lib, py::object input, py::object key, py::object ts, py::object values) {
    py::object series = to_dm(input, key, ts, values);
    py::object converted =
        lib == Library::Default ? series.attr("as_sesko")() : series.attr("as_sesko")("is_multi"_a = true);
    const char* owner = lib == Library::Default ? "_to_sesko_converter" : "_to_sesko_mts_converter";
    const bool spark = vb::truth(this_module.get("HAVE_PYSPARK")) &&
                       py::isinstance(input, this_module.get("pyspark").attr("sql").attr("DataFrame"));
    py::object forward = spark ? series : py::object(py::none());
    py::object inverse =
        inverse_function(owner, [lib, input, forward, key, ts, values](py::object data, py::object shape_change) {
            return sesko_inverse(lib, input, forward, key, ts, values, data, shape_change);
        });
    return py::make_tuple(converted, inverse);
}

void annotate(py::object fn, py::object input_annotation, py::object result) {
    py::object typing = vb::import("typing");
    py::dict a;
    if (!input_annotation.is_none()) a["input_arg"] = input_annotation;
    a["key_source"] = typing.attr("Union")[py::make_tuple(typing.attr("Iterable")[py::str("str").attr("__class__")],
                                                          py::str("str").attr("__class__"))];
    a["timestamp_source"] = typing.attr("Optional")[py::str("str").attr("__class__")];
    a["value_source"] = typing.attr("Optional")[typing.attr("Iterable")[py::str("str").attr("__class__")]];
    a["return"] = result;
    fn.attr("__annotations__") = a;
}

}  // namespace
}  // namespace velmora::conversions

PYBIND11_MODULE(conversions, m) {
    using namespace velmora::conversions;
    this_module.set(m);
    m.doc() = "Series kinds and conversions between data-model, library, pandas and Spark series.";
    m.attr("pd") = py::module_::import("pandas");
    py::module_ dm = py::module_::import("velmora.deps.marlo_ts.data_model");
    m.attr("dm") = dm;
    m.attr("AnyTimeSeriesType") = dm.attr("AnyTimeSeriesType");
    py::module_ optional = py::module_::import("velmora.deps.marlo_ts.toolkit.optional_dependencies");
    for (const char* n : {"HAVE_PYSPARK", "pyspark", "sesko"}) m.attr(n) = optional.attr(n);
    m.attr("KEY_SOURCE_ARG") = "key_source";
    m.attr("TIMESTAMP_SOURCE_ARG") = "timestamp_source";
    m.attr("VALUE_SOURCE_ARG") = "value_source";
    m.attr("TIMESTAMP_TARGET_NAME_ARG") = "timestamp_target";
    m.attr("VALUE_TARGET_NAME_ARG") = "value_target";
    py::object Enum = vb::import_attr("enum", "Enum");
    m.attr("Enum") = Enum;
    py::object members =
        py::make_tuple(py::make_tuple("SINGLE", 1), py::make_tuple("MULTI", 2), py::make_tuple("BOTH", 3));
    m.attr("TimeSeriesType") =
        Enum("TimeSeriesType", members, "module"_a = m.attr("__name__"), "qualname"_a = "TimeSeriesType");

    const vb::Params params = {vb::arg("input_arg"), vb::arg("key_source", "key_source"),
                               vb::arg("timestamp_source", "timestamp_source"),
                               vb::arg("value_source", "value_source")};
    py::object typing = vb::import("typing");
    py::object callable = typing.attr("Callable");
    py::object dm_conv =
        vb::def(m, "_to_dm_converter", params, &dm_converter,
                "\n    Convert Raw Time-Series Types (pandas, numpy, sesko, spark) to Data Model\n    ");
    annotate(dm_conv, py::none(), typing.attr("Tuple")[py::make_tuple(dm.attr("MultiTimeSeries"), callable)]);
    py::object single = vb::def(
        m, "_to_sesko_converter", params,
        [](py::object i, py::object k, py::object t, py::object v) {
            return sesko_converter(Library::Default, i, k, t, v);
        },
        "\n    Convert a data model into sesko\n    ");
    annotate(single, dm.attr("AnyTimeSeriesType"),
             typing.attr("Tuple")[py::make_tuple(
                 typing.attr("Union")[py::make_tuple(py::str("sesko.data_structures.TimeSeries"),
                                                     py::str("sesko.data_structures.MultiTimeSeries"))],
                 callable)]);
    py::object multi = vb::def(
        m, "_to_sesko_mts_converter", params,
        [](py::object i, py::object k, py::object t, py::object v) {
            return sesko_converter(Library::Multi, i, k, t, v);
        },
        "\n    Convert a data model into sesko\n    ");
    annotate(multi, dm.attr("AnyTimeSeriesType"),
             typing.attr("Tuple")[py::make_tuple(py::str("sesko.data_structures.MultiTimeSeries"), callable)]);
}
