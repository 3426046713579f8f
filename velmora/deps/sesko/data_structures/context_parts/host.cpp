// Host classes of the engine package: series, multi-series, observations, bound series,
// time reference systems, observation collections and the statistics wrappers that the
// item-set classes build.
#include <cmath>

#include "objects.hpp"

namespace velmora::context {

namespace {

py::object dict_of(py::handle self) { return self.attr("__dict__"); }
void put(py::handle self, const char* name, py::object value) { dict_of(self)[name] = std::move(value); }

py::object series_values(py::object self) {
    return series_of(self.attr("_j_ts")).values.empty() ? vb::new_doubles(0).cast<py::object>()
                                                        : py::object(self.attr("_j_ts").attr("getValues")());
}

std::string text(py::handle obj) { return py::str(obj.attr("toString")()).cast<std::string>(); }

// JTimeReference from a host granularity (timedelta) and start time (datetime; a naive one
// is taken as UTC, an aware one converted to UTC).
py::object time_reference(py::handle granularity, py::handle start) {
    py::object timedelta = vb::import_attr("datetime", "timedelta");
    py::object datetime = vb::import_attr("datetime", "datetime");
    if (!py::isinstance(granularity, timedelta))
        vb::raise(vb::exc_TypeError(), "granularity must be a datetime.timedelta");
    if (!py::isinstance(start, datetime)) vb::raise(vb::exc_TypeError(), "start_time must be a datetime.datetime");
    py::object micros = granularity.attr("__floordiv__")(timedelta(0, 0, 1));
    const long long us = micros.cast<long long>();
    if (us < 0) vb::raise(vb::exc_ValueError(), "granularity must not be negative");
    py::object t = py::reinterpret_borrow<py::object>(start);
    if (!t.attr("tzinfo").is_none()) {
        py::object utc = vb::import_attr("datetime", "timezone").attr("utc");
        t = t.attr("astimezone")(utc).attr("replace")(py::arg("tzinfo") = py::none());
    }
    JTimeReference r;
    r.granularity.millis = us / 1000;
    r.start.year = t.attr("year").cast<int>();
    r.start.month = t.attr("month").cast<int>();
    r.start.day = t.attr("day").cast<int>();
    r.start.hour = t.attr("hour").cast<int>();
    r.start.minute = t.attr("minute").cast<int>();
    r.start.second = t.attr("second").cast<int>();
    r.start.nanos = t.attr("microsecond").cast<long long>() * 1000;
    r.start.offset_seconds = 0;
    return py::cast(r);
}

void series_members(vb::ClassBuilder& b) {
    b.method("__len__", {}, [](py::object self) -> py::object { return py::int_(py::len(self.attr("_j_ts"))); })
        .property(
            "values", [](py::object self) -> py::object { return series_values(self); },
            "numpy.ndarray: the values of the series (a copy)")
        .property(
            "time_ticks", [](py::object self) -> py::object { return self.attr("_j_ts").attr("getTimeTicks")(); },
            "numpy.ndarray: the integer time ticks of the series (a copy)")
        .method("__str__", {}, [](py::object self) -> py::object { return py::str(text(self.attr("_j_ts"))); })
        .method("__repr__", {}, [](py::object self) -> py::object { return py::str(text(self.attr("_j_ts"))); });
}

}  // namespace

void register_host(py::module_& m) {
    vb::ClassBuilder(m, "Observation")
        .doc("One observation of an engine series: a time tick and a value.")
        .init({vb::arg("tsc"), vb::arg("time_tick"), vb::arg("value")},
              [](py::object self, py::object tsc, py::object tick, py::object value) -> py::object {
                  put(self, "_tsc", tsc);
                  put(self, "time_tick", tick);
                  put(self, "value", value);
                  return py::none();
              })
        .method("__repr__", {},
                [](py::object self) -> py::object {
                    return py::str("Observation(time_tick={!r}, value={!r})")
                        .attr("format")(self.attr("time_tick"), self.attr("value"));
                })
        .method("__eq__", {vb::arg("other")},
                [](py::object self, py::object other) -> py::object {
                    if (!py::isinstance(other, py::type::of(self)))
                        return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                    return py::bool_(vb::eq(self.attr("time_tick"), other.attr("time_tick")) &&
                                     vb::eq(self.attr("value"), other.attr("value")));
                })
        .attr("__hash__", py::none())
        .finish();

    {
        vb::ClassBuilder b(m, "TimeSeries");
        b.doc("A single engine series: values with integer time ticks (0, 1, ... when none are given).")
            .init({vb::arg("values"), vb::arg("time_ticks", py::none())},
                  [](py::object self, py::object values, py::object ticks) -> py::object {
                      py::object j = this_module.get("EngineSeries")(values, ticks);
                      put(self, "_tsc", get_or_create());
                      put(self, "_j_ts", j);
                      put(self, "_j_observations", j);
                      return py::none();
                  });
        series_members(b);
        b.finish();
    }
    {
        vb::ClassBuilder b(m, "BoundTimeSeries");
        b.doc("A host series bound to an engine series and its engine context.")
            .init({vb::arg("tsc"), vb::arg("j_series")},
                  [](py::object self, py::object tsc, py::object j) -> py::object {
                      if (!is_series(j)) vb::raise(vb::exc_TypeError(), "j_series must be an engine series");
                      put(self, "_tsc", tsc);
                      put(self, "_j_ts", j);
                      put(self, "_j_observations", j);
                      return py::none();
                  });
        series_members(b);
        b.finish();
    }

    vb::ClassBuilder(m, "MultiTimeSeries")
        .doc(
            "Several engine series under keys: a dict of key to values, a 2-D array (one series a row) or a list "
            "of series (keys 0, 1, ...).")
        .init({vb::arg("data")},
              [](py::object self, py::object data) -> py::object {
                  JMultiSeries mts;
                  auto add = [&](py::handle key, py::handle values) {
                      mts.keys.append(key);
                      mts.series.push_back(std::make_shared<JSeries>(series_from(values, "every series")));
                  };
                  if (py::isinstance<py::dict>(data)) {
                      for (auto kv : data.cast<py::dict>()) add(kv.first, kv.second);
                  } else {
                      long long i = 0;
                      for (py::handle row : data) add(py::int_(i++), row);
                  }
                  put(self, "_tsc", get_or_create());
                  put(self, "_j_mts", py::cast(std::move(mts)));
                  put(self, "_cached", py::bool_(false));
                  return py::none();
              })
        .method(
            "cache", {},
            [](py::object self) -> py::object {
                // The series live in memory already; caching only records the request.
                put(self, "_cached", py::bool_(true));
                return self;
            },
            "Asks the engine to keep the series in memory (they always are); returns the multi-series.")
        .property(
            "keys", [](py::object self) -> py::object { return py::list(self.attr("_j_mts").attr("keys")()); },
            "list: the keys of the series, in order")
        .method("__len__", {}, [](py::object self) -> py::object { return self.attr("_j_mts").attr("size")(); })
        .finish();

    vb::ClassBuilder(m, "TRS")
        .doc("A time reference system: the duration of one time tick and the start time of tick 0.")
        .init(
            {vb::arg("tsc"), vb::arg("granularity"), vb::arg("start_time"), vb::kwonly("j_trs", py::none())},
            [](py::object self, py::object tsc, py::object granularity, py::object start, py::object j) -> py::object {
                py::object made = time_reference(granularity, start);
                put(self, "_tsc", tsc);
                put(self, "granularity", granularity);
                put(self, "start_time", start);
                put(self, "_j_trs", j.is_none() ? made : j);
                return py::none();
            })
        .method("__repr__", {},
                [](py::object self) -> py::object {
                    return py::str("TRS(granularity={!r}, start_time={!r})")
                        .attr("format")(self.attr("granularity"), self.attr("start_time"));
                })
        .finish();

    vb::ClassBuilder(m, "PythonObservationCollection")
        .doc(
            "Observations handed to the engine by the host: time-tick and value buffers with the engine's utility "
            "object, the inter-arrival-time bounds and the time reference system.")
        .init({vb::arg("buffers"), vb::kwonly("iat", py::none()), vb::kwonly("trs", py::none())},
              [](py::object self, py::object buffers, py::object iat, py::object trs) -> py::object {
                  std::vector<py::object> t = vb::unpack(buffers, 3);
                  put(self, "time_ticks", t[0]);
                  put(self, "values", t[1]);
                  put(self, "_j_util", t[2]);
                  put(self, "iat", iat);
                  put(self, "trs", trs);
                  return py::none();
              })
        // The Java interface HostObservations, through which a JVM engine reads the collection.
        .method(
            "getTimeTicks", {}, [](py::object s) -> py::object { return s.attr("time_ticks"); },
            "The time-tick buffer, as given.")
        .method(
            "getValues", {}, [](py::object s) -> py::object { return s.attr("values"); }, "The value buffer, as given.")
        .method(
            "getUtil", {}, [](py::object s) -> py::object { return s.attr("_j_util"); },
            "The engine's utility object, as given.")
        .method(
            "getMinIat", {},
            [](py::object s) -> py::object {
                return s.attr("iat").is_none() ? py::object(py::none()) : py::object(s.attr("iat")[py::int_(0)]);
            },
            "The lower inter-arrival-time bound, or None.")
        .method(
            "getMaxIat", {},
            [](py::object s) -> py::object {
                return s.attr("iat").is_none() ? py::object(py::none()) : py::object(s.attr("iat")[py::int_(1)]);
            },
            "The upper inter-arrival-time bound, or None.")
        .method(
            "getTimeReference", {},
            [](py::object s) -> py::object {
                return s.attr("trs").is_none() ? py::object(py::none()) : py::object(s.attr("trs").attr("_j_trs"));
            },
            "The engine time reference system of `trs`, or None.")
        .finish();

    vb::ClassBuilder(m, "DurationStatistics")
        .doc("Statistics of the durations of an item set's matches.")
        .init({vb::arg("j_duration_statistics")},
              [](py::object self, py::object j) -> py::object {
                  put(self, "_j_duration_statistics", j);
                  return py::none();
              })
        .property(
            "count", [](py::object s) -> py::object { return s.attr("_j_duration_statistics").attr("getCount")(); },
            "int: number of matches")
        .property(
            "min", [](py::object s) -> py::object { return s.attr("_j_duration_statistics").attr("getMin")(); },
            "float: shortest duration")
        .property(
            "max", [](py::object s) -> py::object { return s.attr("_j_duration_statistics").attr("getMax")(); },
            "float: longest duration")
        .property(
            "sum", [](py::object s) -> py::object { return s.attr("_j_duration_statistics").attr("getSum")(); },
            "float: sum of the durations")
        .property(
            "average", [](py::object s) -> py::object { return s.attr("_j_duration_statistics").attr("getAverage")(); },
            "float: mean duration")
        .property(
            "variance",
            [](py::object s) -> py::object { return s.attr("_j_duration_statistics").attr("getVariance")(); },
            "float: population variance of the durations")
        .method("__str__", {},
                [](py::object s) -> py::object { return py::str(s.attr("_j_duration_statistics").attr("toString")()); })
        .method("__repr__", {}, [](py::object s) -> py::object { return py::str(s); })
        .finish();

    vb::ClassBuilder(m, "RecurringPatternFigures")
        .doc("Statistics of one frequent item set.")
        .init({vb::arg("j_statistics")},
              [](py::object self, py::object j) -> py::object {
                  put(self, "_j_statistics", j);
                  put(self, "_duration_statistics",
                      this_module.get("DurationStatistics")(j.attr("durationStatistics")()));
                  return py::none();
              })
        .property(
            "original_size", [](py::object s) -> py::object { return s.attr("_j_statistics").attr("originalSize")(); },
            "int: original size of the set of sequences")
        .property(
            "duration_statistics", [](py::object s) -> py::object { return s.attr("_duration_statistics"); },
            "DurationStatistics: statistics of the duration of the item set's matches")
        .property(
            "binary_match_norm_frequency",
            [](py::object s) -> py::object { return s.attr("_j_statistics").attr("binaryMatchNormFrequency")(); },
            "int: number of sequences matched, any number of matches in one counting once")
        .property(
            "coverage", [](py::object s) -> py::object { return s.attr("_j_statistics").attr("coverage")(); },
            "float: binary_match_norm_frequency divided by original_size")
        .method("__str__", {},
                [](py::object s) -> py::object { return py::str(s.attr("_j_statistics").attr("toString")()); })
        .method("__repr__", {}, [](py::object s) -> py::object { return py::str(s); })
        .finish();
}

}  // namespace velmora::context
