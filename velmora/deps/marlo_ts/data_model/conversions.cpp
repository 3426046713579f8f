// velmora.deps.marlo_ts.data_model.conversions: the series kinds and the converters that
// move a time-series input between forms.
//
// A converter takes a series input and the names of its key, timestamp and value sources
// and returns (converted value, inverse conversion); the inverse conversion takes an
// algorithm's result and whether its shape differs from the input's, and gives the result
// back in the caller's kind.  _to_dm_converter gives a data-model series; _to_sesko_converter
// and _to_sesko_mts_converter the time-series library's series (default / multi form),
// and their inverse conversions write a same-shape result back into a copy of the
// caller's frame (a Spark frame through pandas-on-Spark).
//
// A single value name is one name (not a sequence of one-character names) on the
// write-back, a multi-series result is read by the value names (its to_df() carries
// them) even when there is one, and the process-wide pandas-on-Spark options that the
// Spark write-back needs ("compute.ops_on_diff_frames" on, "compute.fail_on_ansi_mode" off,
// for a session in ANSI mode) are put back to their previous values afterwards, also when
// the write-back fails.
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "bind/chained.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::conversions {
vb::ModuleRef this_module;

namespace {

// The pandas-on-Spark options the Spark write-back runs under, each put back afterwards:
// it assigns columns of another frame, and a session the caller made runs in ANSI mode
// (Spark's default), which pandas-on-Spark otherwise refuses.
const std::pair<const char*, bool> kOptions[] = {{"compute.ops_on_diff_frames", true},
                                                 {"compute.fail_on_ansi_mode", false}};

// Sets the write-back's options for its life and restores the previous values, in the
// reverse order, however it ends.
class SparkOptions {
public:
    explicit SparkOptions(py::object ps) : ps_(std::move(ps)) {
        for (const auto& [key, value] : kOptions) {
            py::object previous;
            try {
                previous = ps_.attr("get_option")(key);
            } catch (py::error_already_set& e) {
                // an option this pandas-on-Spark does not know (before Spark 4, no ANSI check)
                if (!e.matches(PyExc_Exception)) throw;
                continue;
            }
            ps_.attr("set_option")(key, value);
            set_.emplace_back(key, previous);
        }
    }
    ~SparkOptions() noexcept(false) {
        py::error_scope keep;  // a pending exception of the write-back stays the one raised
        // nothing to do about a failed restore here; Ctrl-C is raised (bind/stops.hpp)
        for (auto it = set_.rbegin(); it != set_.rend(); ++it)
            leaving_.run([&] { ps_.attr("set_option")(it->first, it->second); });
    }
    SparkOptions(const SparkOptions&) = delete;
    SparkOptions& operator=(const SparkOptions&) = delete;

private:
    py::object ps_;
    std::vector<std::pair<const char*, py::object>> set_;  // the options set, with their previous values
    vb::Leaving leaving_;
};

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

// Puts a Spark session's runtime settings back as they were when it was made: the session
// sources of the write-back apply their own configuration (time zone, ANSI mode, driver
// address, memory, ...) to the session that already runs, which is the caller's.  Spark's
// get-or-create writes every setting of a builder into the running session's settings,
// also those that session.conf then refuses to change (the Spark ones, such as
// "spark.driver.host"): those are put back through the session's own settings object.
class SessionSettings {
public:
    // (Spark 4 lists a session's settings; before it there is nothing to compare and restore)
    explicit SessionSettings(py::object session) : session_(session), conf_(session.attr("conf")) {
        active_ = vb::hasattr(conf_, "getAll");
        if (active_) before_ = conf_.attr("getAll");
    }
    ~SessionSettings() noexcept(false) {
        if (!active_) return;
        py::error_scope keep;
        leaving_.run([&] {
            py::dict now = conf_.attr("getAll");
            for (auto kv : now) {
                const bool added = !before_.contains(kv.first);
                if (!added && vb::eq(before_[kv.first], kv.second)) continue;
                try {
                    if (added)
                        conf_.attr("unset")(kv.first);
                    else
                        conf_.attr("set")(kv.first, before_[kv.first]);
                } catch (py::error_already_set& e) {
                    if (vb::is_stop(e)) throw;
                    restore_behind(kv.first, added);
                }
            }
        });
    }
    SessionSettings(const SessionSettings&) = delete;
    SessionSettings& operator=(const SessionSettings&) = delete;

private:
    // A setting session.conf refuses to change, through the settings object of the running
    // session (a classic session's; a session without one keeps the value).
    void restore_behind(py::handle key, bool added) {
        try {
            py::object settings = session_.attr("_jsparkSession").attr("sessionState")().attr("conf")();
            if (added)
                settings.attr("unsetConf")(key);
            else
                settings.attr("setConfString")(key, before_[key]);
        } catch (py::error_already_set& e) {
            if (vb::is_stop(e)) throw;
        }
    }

    py::object session_, conf_;
    bool active_ = false;
    py::dict before_;
    vb::Leaving leaving_;
};

// pyspark.pandas; where it does not import (pyspark's releases to 4.3 with pandas 3), an
// ImportError that says what the write-back needs, from pyspark's own.
py::object pandas_on_spark() {
    try {
        return py::module_::import("pyspark.pandas");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        const std::string pandas = vb::str_of(vb::import_attr("pandas", "__version__")).cast<std::string>();
        vb::raise_from(e, py::handle(PyExc_ImportError),
                       "writing into a Spark frame needs pandas-on-Spark (pyspark.pandas), which does not import "
                       "with pandas " + pandas + ": " + vb::str_of(e.value()).cast<std::string>());
    }
}

// Writes the result's value columns into the caller's Spark frame through pandas-on-Spark.
py::object spark_write_back(Library lib, py::object input, py::object names, py::object picked, py::object data) {
    py::object session_source;
    if (lib == Library::Multi) session_source = vb::import_from("pyspark.sql", "SparkSession");
    py::object ps = pandas_on_spark();
    SparkOptions options(ps);
    py::object df = input.attr("pandas_api")();
    {
        py::object session;
        if (lib == Library::Default) {
            session = vb::import_from("brenn.spark.util.configfactory", "sparksession_local")();
        } else {
            py::object conf = vb::import_from("velmora.deps.marlo_ts.toolkit.cluster_setup", "cluster_setup_local")();
            session = session_source.attr("builder").attr("config")("conf"_a = conf).attr("getOrCreate")();
        }
        py::object result = data.attr("to_df")().attr("__getitem__")(picked);
        df.attr("__setitem__")(names, session.attr("createDataFrame")(result).attr("pandas_api")());
        df = df.attr("to_spark")();
    }
    return df;
}

py::object sesko_inverse(Library lib, py::object input, py::object key, py::object ts, py::object values,
                         py::object data, py::object shape_change) {
    py::object library =
        this_module.get("sesko").attr("data_structures").attr("multi_time_series").attr("MultiTimeSeries");
    py::object single_type = library.attr("TimeSeries");
    py::object multi_type = library.attr("MultiTimeSeries");
    if (lib == Library::Default && py::isinstance(input, single_type) && py::isinstance(data, single_type)) return data;
    if (py::isinstance(input, multi_type) && py::isinstance(data, multi_type)) return data;

    const bool have_spark = vb::truth(this_module.get("HAVE_PYSPARK"));
    auto is_spark = [&](py::handle x) {
        return have_spark && py::isinstance(x, this_module.get("pyspark").attr("sql").attr("DataFrame"));
    };
    const bool from_dm = py::isinstance(input, dm_type());
    const bool from_pandas = py::isinstance(input, this_module.get("pd").attr("DataFrame"));
    const bool from_spark = is_spark(input);
    // the write-back and the data model's as_spark() get their session from sources that
    // configure the caller's running session: it is put back as it was
    std::optional<SessionSettings> settings;
    if (from_spark) settings.emplace(input.attr("sparkSession"));

    py::object out;
    if (!vb::truth(shape_change) && (from_dm || from_pandas || from_spark)) {
        py::object df = from_dm       ? input.attr("as_pandas")().attr("copy")("deep"_a = true)
                        : from_pandas ? input.attr("copy")("deep"_a = true)
                                      : py::object(py::none());  // Spark: in the write-back
        // One name, given as text, is a list of that one name; no names are the value
        // columns the data model took (every column but the key and timestamp columns).
        py::object names = py::isinstance<py::str>(values) ? py::object(py::make_tuple(values)) : values;
        if (names.is_none()) names = to_dm(input, key, ts, values).attr("_values");
        names = py::list(names);
        // A single series' one value column is "value"; a multi series' columns carry the
        // value names, also when there is only one.
        py::list picked = names;
        if (py::len(names) == 1 && !py::isinstance(data, multi_type)) {
            picked = py::list();
            picked.append("value");
        }
        if (from_spark)
            df = spark_write_back(lib, input, names, picked, data);
        else
            df.attr("__setitem__")(names, data.attr("to_df")().attr("__getitem__")(picked));
        out = to_dm(df, key, ts, values);
    } else {
        out = to_dm(data, key, ts, values);
    }

    if (from_pandas) return out.attr("as_pandas")();
    const bool library_input = lib == Library::Default
                                   ? (py::isinstance(input, single_type) || py::isinstance(input, multi_type))
                                   : py::isinstance(input, multi_type);
    if (library_input) return out.attr("as_sesko")();
    if (from_spark) return out.attr("as_spark")();
    return out;
}

py::object sesko_converter(Library lib, py::object input, py::object key, py::object ts, py::object values) {
    py::object series = to_dm(input, key, ts, values);
    py::object converted =
        lib == Library::Default ? series.attr("as_sesko")() : series.attr("as_sesko")("is_multi"_a = true);
    const char* owner = lib == Library::Default ? "_to_sesko_converter" : "_to_sesko_mts_converter";
    py::object inverse =
        inverse_function(owner, [lib, input, key, ts, values](py::object data, py::object shape_change) {
            return sesko_inverse(lib, input, key, ts, values, data, shape_change);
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
