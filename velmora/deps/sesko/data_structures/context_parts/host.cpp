// Host classes of the engine package: series, multi-series, observations, bound series,
// time reference systems, observation collections and the statistics wrappers that the
// item-set classes build.
#include <cmath>
#include <memory>

#include "bind/choices.hpp"
#include "bind/engine_objects.hpp"
#include "bind/item_sets.hpp"
#include "objects.hpp"

namespace velmora::context {

using namespace pybind11::literals;

namespace {

// Gives the instance dictionary itself, not a copy, so what put stores there becomes an attribute
// at once. The object must belong to a class whose instances have a __dict__.
py::object dict_of(py::handle self) { return self.attr("__dict__"); }
// Stores an attribute straight in the instance dictionary, so no __setattr__ of the class or a
// subclass takes part. The constructors below set their state through this.
void put(py::handle self, const char* name, py::object value) { dict_of(self)[name] = std::move(value); }

// An empty series is answered here with a new zero-length double array and getValues() is not
// called; any other series goes through the engine's getValues().
py::object series_values(py::object self) {
    return series_of(self.attr("_j_ts")).values.empty() ? vb::new_doubles(0).cast<py::object>()
                                                        : py::object(self.attr("_j_ts").attr("getValues")());
}

// The result of toString() goes through str() before the cast, so the engine object may return
// something other than a Python str.
std::string text(py::handle obj) { return py::str(obj.attr("toString")()).cast<std::string>(); }

// JTimeReference from a host granularity (timedelta) and start time (datetime; a naive one
// is taken as UTC, an aware one converted to UTC).
py::object time_reference(py::handle granularity, py::handle start) {
    // Both types are looked up before any arithmetic, so a wrong argument gives a TypeError that
    // names it rather than an attribute error from deeper in the conversion.
    py::object timedelta = vb::import_attr("datetime", "timedelta");
    py::object datetime = vb::import_attr("datetime", "datetime");
    if (!py::isinstance(granularity, timedelta))
        vb::raise(vb::exc_TypeError(), "granularity must be a datetime.timedelta");
    if (!py::isinstance(start, datetime)) vb::raise(vb::exc_TypeError(), "start_time must be a datetime.datetime");
    // Floor division by a timedelta of one microsecond gives a Python integer, so no
    // floating-point rounding enters. A granularity of 1.5 seconds gives 1500000.
    py::object micros = granularity.attr("__floordiv__")(timedelta(0, 0, 1));
    const long long us = micros.cast<long long>();
    // Only negative durations are refused; a zero timedelta passes and gives a granularity of 0.
    if (us < 0) vb::raise(vb::exc_ValueError(), "granularity must not be negative");
    py::object t = py::reinterpret_borrow<py::object>(start);
    // An aware time is moved to UTC first and only then loses its tzinfo. In the other order the
    // clock fields would keep the local time: 12:00 at +02:00 has to become 10:00, not 12:00.
    if (!t.attr("tzinfo").is_none()) {
        py::object utc = vb::import_attr("datetime", "timezone").attr("utc");
        t = t.attr("astimezone")(utc).attr("replace")(py::arg("tzinfo") = py::none());
    }
    JTimeReference r;
    // Integer division keeps whole milliseconds: 1500000 microseconds become 1500, and 1500
    // microseconds become 1.
    r.granularity.millis = us / 1000;
    r.start.year = t.attr("year").cast<int>();
    r.start.month = t.attr("month").cast<int>();
    r.start.day = t.attr("day").cast<int>();
    r.start.hour = t.attr("hour").cast<int>();
    r.start.minute = t.attr("minute").cast<int>();
    r.start.second = t.attr("second").cast<int>();
    // Microseconds are widened to long long before scaling to nanoseconds, so 250000 microseconds
    // become 250000000.
    r.start.nanos = t.attr("microsecond").cast<long long>() * 1000;
    // Both kinds of start time are in UTC by now, the naive one by convention and the aware one by
    // conversion, so the offset is zero for both.
    r.start.offset_seconds = 0;
    return py::cast(r);
}

// pandas is looked up when a caller needs it, not when the classes are registered. row_index
// returns early for None, so a series without labels does not reach this call there.
py::object pd() { return vb::import("pandas"); }

// Row labels of a host series: None (0, 1, ... in its frame) or a pandas Index of one
// label per value.
py::object row_index(py::handle index, std::size_t n) {
    // None must be caught before the pd.Index call and stays None, because index_of and to_df use
    // it as the mark for "no labels".
    if (index.is_none()) return py::none();
    py::object idx = pd().attr("Index")(index);
    // The labels are counted after pandas has built the Index. Three values with two labels raise
    // a ValueError that gives both counts; repeated labels are not refused.
    if (py::len(idx) != n)
        vb::raise(vb::exc_ValueError(), "index must hold one label per value (" + std::to_string(n) + " values, " +
                                            std::to_string(py::len(idx)) + " labels)");
    return idx;
}

// The default matters: BoundTimeSeries sets no _index, and MultiTimeSeries passes in plain lists
// and arrays. All of them count as having no row labels.
py::object index_of(py::handle series) { return vb::getattr(series, "_index", py::none()); }

// A new host series of the library: values, time ticks and row labels.
py::object host_series(py::object values, py::object ticks, py::object index) {
    // Goes through the ordinary TimeSeries constructor, so the label count is checked again and
    // the result has the same attributes as a series built by a user. The class is looked up by
    // name at call time.
    return this_module.get("TimeSeries")(values, ticks, "index"_a = index);
}

// Run before the callable is used, so a wrong argument fails with its parameter name and type
// instead of failing inside the call.
void require_callable(py::handle f, const char* what) {
    if (!PyCallable_Check(f.ptr()))
        vb::raise(vb::exc_TypeError(), std::string(what) + " must be callable, got " + vb::class_name(f));
}

// The observations of one series, one per request.
class ObservationRun final : public vb::GeneratorSource {
public:
    // Takes only a reference to the host series, which keeps it alive while the run lasts. Nothing
    // is read from it until the first request.
    explicit ObservationRun(py::object self) : self_(std::move(self)) {}
    py::object next() override {
        // The context and engine series are fetched on the first request and then held. Replacing
        // _j_ts on the host series later does not affect a run that has started.
        if (!started_) {
            started_ = true;
            tsc_ = self_.attr("_tsc");
            j_ = self_.attr("_j_ts");
        }
        const JSeries& s = series_of(j_);
        // Past the last value a null object is returned, which is distinct from Python's None. The
        // position does not move, so further requests give the same answer. An empty series ends
        // on its first request.
        if (i_ >= s.values.size()) return py::object();
        // The position advances before the Observation is built, so an exception in its
        // constructor does not make the next request repeat the same entry. One position reads
        // both ticks and values, so the two must be equally long.
        const std::size_t i = i_++;
        return this_module.get("Observation")(tsc_, py::int_(s.ticks[i]), py::float_(s.values[i]));
    }

private:
    // tsc_ and j_ are null until the first call of next(); started_ tells whether they can be
    // used.
    py::object self_, tsc_, j_;
    bool started_ = false;
    std::size_t i_ = 0;
};

// What every host series of the library offers: its values, ticks and row labels, its
// observations in order, a frame view, reductions and transforms.
void series_members(vb::ClassBuilder& b) {
    // These members rely on _j_ts, and iteration also on _tsc, so a constructor of a class that
    // uses series_members must set both. The row labels are optional and are read through
    // index_of.
    b.method("__len__", {}, [](py::object self) -> py::object { return py::int_(py::len(self.attr("_j_ts"))); })
        .property(
            "values", [](py::object self) -> py::object { return series_values(self); },
            "numpy.ndarray: the values of the series (a copy)")
        .property(
            "time_ticks", [](py::object self) -> py::object { return self.attr("_j_ts").attr("getTimeTicks")(); },
            "numpy.ndarray: the integer time ticks of the series (a copy)")
        .generator(
            "__iter__", {},
            [](py::object self) -> py::object { return vb::generator_step(std::make_unique<ObservationRun>(self)); },
            "The observations of the series in time order (Observation: time_tick, value).")
        .method(
            "to_df", {},
            [](py::object self) -> py::object {
                // The column order of the frame follows the order of insertion here: timestamp
                // first, then value.
                py::dict cols;
                cols["timestamp"] = self.attr("time_ticks");
                cols["value"] = series_values(self);
                py::object idx = index_of(self);
                // The index argument is left out when there are no labels, so pandas numbers the
                // rows itself: three values get the rows 0, 1 and 2.
                return idx.is_none() ? pd().attr("DataFrame")(cols) : pd().attr("DataFrame")(cols, "index"_a = idx);
            },
            "The series as a pandas frame: columns \"timestamp\" (the time ticks) and \"value\", indexed by the "
            "series' row labels (0, 1, ... when it has none).")
        .method(
            "reduce", {vb::arg("reducer")},
            [](py::object self, py::object reducer) -> py::object {
                // The reducer receives the array of values alone, without ticks or labels, and for
                // an empty series an array of length zero. Its result is returned unchecked.
                require_callable(reducer, "reducer");
                return reducer(series_values(self));
            },
            "The values reduced to one value by `reducer` (such as velmora.deps.sesko.functions.reducers.average()).")
        .method(
            "transform", {vb::arg("transform")},
            [](py::object self, py::object op) -> py::object {
                // Unlike a reducer, a transform receives the host series itself and can read ticks
                // and labels. Whatever it returns is passed on as it is.
                require_callable(op, "transform");
                return op(self);
            },
            "The series made by `transform` (such as velmora.deps.sesko.functions.transformers.z_score()) from this "
            "one.")
        .method("__str__", {}, [](py::object self) -> py::object { return py::str(text(self.attr("_j_ts"))); })
        .method("__repr__", {}, [](py::object self) -> py::object { return py::str(text(self.attr("_j_ts"))); });
}

// The row label and the value name of a multi-series key: a pair (group, name) names a
// value column of one group of keyed rows; any other key names a column of its own.
bool grouped_key(py::handle key) { return py::isinstance<py::tuple>(key) && py::len(key) == 2; }

// Works in two passes: the keys are sorted into groups, then each group becomes a frame and the
// frames are stacked. Keys ("a", "x"), ("a", "y") and ("b", "x") give one frame with key,
// timestamp, x and y and one with key, timestamp and x; after stacking, y is NaN in the rows of
// "b".
py::object multi_frame(py::object self) {
    py::list keys = self.attr("keys");
    py::dict parts = self.attr("materialize")();
    py::list groups;        // group labels in order of first appearance (None: no group)
    py::list group_series;  // per group: list of (name, series)
    bool any_group = false;
    for (py::handle key : keys) {
        // A key that is not a pair keeps None as its group and its whole self as column name, so
        // all such keys share one frame: "x" and "y" become two columns side by side.
        py::object group = py::none(), name = py::reinterpret_borrow<py::object>(key);
        if (grouped_key(key)) {
            group = key[py::int_(0)];
            name = key[py::int_(1)];
            any_group = true;
        }
        // -1 means that no group has been found yet.
        long long at = -1;
        for (std::size_t g = 0; g < py::len(groups); ++g) {
            py::object seen = groups[g];
            // Identity is tried first, which matches None with None and a label with itself even
            // if it does not equal itself, such as a NaN. Equality is tested only between two
            // labels that are not None.
            if (seen.is(group) || (!group.is_none() && !seen.is_none() && vb::eq(seen, group))) {
                at = static_cast<long long>(g);
                break;
            }
        }
        // Both lists grow together, so position g in groups and in group_series always means the
        // same group. The member is appended right after this, so no group stays empty.
        if (at < 0) {
            groups.append(group);
            group_series.append(py::list());
            at = static_cast<long long>(py::len(groups)) - 1;
        }
        // The cast yields another reference to the stored list, not a copy, so the append changes
        // the group's own member list.
        group_series[static_cast<std::size_t>(at)].cast<py::list>().append(py::make_tuple(name, parts[key]));
    }
    py::object Series = pd().attr("Series");
    py::list frames;
    for (std::size_t g = 0; g < py::len(groups); ++g) {
        py::list members = group_series[g];
        py::dict cols;
        // A series may itself be named "timestamp" or "key". The flags record this so that its
        // data keeps the column and the generated column of that name is left out.
        bool named_timestamp = false, named_key = false;
        for (py::handle m : members) {
            named_timestamp = named_timestamp || vb::eq(m[py::int_(0)], py::str("timestamp"));
            named_key = named_key || vb::eq(m[py::int_(0)], py::str("key"));
        }
        // Each member is a (name, series) pair, so item 1 is the series. Index 0 exists because a
        // group is created only together with its first member.
        py::object first = members[0].cast<py::tuple>()[1];
        // The ticks are wrapped in a Series with row labels so that pandas aligns them with the
        // value columns. A row whose label the first series lacks gets no tick.
        if (!named_timestamp) cols["timestamp"] = Series(first.attr("time_ticks"), "index"_a = index_of(first));
        for (py::handle m : members) {
            py::object s = m[py::int_(1)];
            // The frame takes the union of the labels: series labelled 0, 1, 2 and 1, 2, 3 give
            // four rows with NaN in the gaps. Series without labels align by position, so a
            // shorter one is padded at its end.
            cols[m[py::int_(0)]] = Series(s.attr("values"), "index"_a = index_of(s));
        }
        py::object frame = pd().attr("DataFrame")(cols);
        // The key column appears as soon as one key in the whole multi-series is a pair. Rows of
        // ungrouped series then hold None in it.
        if (any_group && !named_key) {
            py::object label = groups[g];
            py::list column;
            // The label is repeated once per row in a list, so a label that is itself a sequence
            // stays whole in each cell instead of being spread over the rows.
            for (std::size_t r = 0; r < py::len(frame); ++r) column.append(label);
            // The frame's own index is passed along because insert aligns a Series by label; with
            // default numbering, rows labelled otherwise would get NaN. The object dtype keeps the
            // labels as they are.
            frame.attr("insert")(0, "key",
                                 pd().attr("Series")(column, "index"_a = frame.attr("index"), "dtype"_a = "object"));
        }
        frames.append(frame);
    }
    // pandas raises an error when asked to concatenate an empty list, so a multi-series without
    // keys gets its empty frame here.
    if (py::len(frames) == 0) return pd().attr("DataFrame")();
    if (py::len(frames) == 1) return frames[0];
    // The row labels of each group are kept, so they can repeat: two groups of two unlabelled
    // values give the rows 0, 1, 0, 1.
    return pd().attr("concat")(frames);
}

}  // namespace

// What a series' refusal to pickle tells its user to store instead.
constexpr const char* kSeriesAdvice =
    "its values live in the engine; store its values and time ticks (the values and time_ticks attributes, or "
    "to_df()) and build it again with TimeSeries(values, time_ticks)";

// Adds the host classes to the module. Methods find other classes through this_module when they
// run, so a method may use a class that is registered further down, as long as registration is
// complete before the call.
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
                    // The !r fields use the repr of each part, which gives text such as
                    // Observation(time_tick=3, value=1.5).
                    return py::str("Observation(time_tick={!r}, value={!r})")
                        .attr("format")(self.attr("time_tick"), self.attr("value"));
                })
        .method("__eq__", {vb::arg("other")},
                [](py::object self, py::object other) -> py::object {
                    // Returning NotImplemented lets Python ask the other operand and then fall
                    // back to identity, so comparing with an unrelated object normally gives
                    // False, not an error. Subclasses of this object's type are accepted.
                    if (!py::isinstance(other, py::type::of(self)))
                        return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                    // The engine context does not count: two observations with equal tick and
                    // value are equal even if their _tsc differs. As __hash__ is None,
                    // observations cannot be set members or dict keys.
                    return py::bool_(vb::eq(self.attr("time_tick"), other.attr("time_tick")) &&
                                     vb::eq(self.attr("value"), other.attr("value")));
                })
        .attr("__hash__", py::none())
        .attr("__reduce_ex__",
              vb::pickle_refusal("it holds the engine's context; store its time_tick and value and build it again with "
                                 "Observation(get_or_create(), time_tick, value)"))
        .attr("__copy__", vb::shallow_copy())
        .finish();

    {
        vb::ClassBuilder b(m, "TimeSeries");
        b.doc(
             "A single engine series: values with integer time ticks (0, 1, ... when none are given) and, for its "
             "frame view, optional row labels (`index`, one per value).")
            .init({vb::arg("values"), vb::arg("time_ticks", py::none()), vb::kwonly("index", py::none())},
                  [](py::object self, py::object values, py::object ticks, py::object index) -> py::object {
                      // The engine series is made first because the label check below needs its
                      // number of values. An error in either step leaves the constructor, so the
                      // caller gets no half-built series.
                      py::object j = this_module.get("EngineSeries")(values, ticks);
                      put(self, "_tsc", get_or_create());
                      put(self, "_j_ts", j);
                      // Both names refer to the same engine object; code that replaces one has to
                      // replace the other.
                      put(self, "_j_observations", j);
                      put(self, "_index", row_index(index, series_of(j).values.size()));
                      return py::none();
                  });
        series_members(b);
        b.attr("__reduce_ex__", vb::pickle_refusal(kSeriesAdvice)).attr("__copy__", vb::shallow_copy());
        b.finish();
    }
    {
        vb::ClassBuilder b(m, "BoundTimeSeries");
        b.doc("A host series bound to an engine series and its engine context.")
            .init({vb::arg("tsc"), vb::arg("j_series")},
                  [](py::object self, py::object tsc, py::object j) -> py::object {
                      // The context is taken as given, and only the series is checked. No _index
                      // is set, so to_df numbers the rows from 0.
                      if (!is_series(j)) vb::raise(vb::exc_TypeError(), "j_series must be an engine series");
                      put(self, "_tsc", tsc);
                      put(self, "_j_ts", j);
                      put(self, "_j_observations", j);
                      return py::none();
                  });
        series_members(b);
        b.attr("__reduce_ex__", vb::pickle_refusal(kSeriesAdvice)).attr("__copy__", vb::shallow_copy());
        b.finish();
    }

    vb::ClassBuilder(m, "MultiTimeSeries")
        .doc(
            "Several engine series under keys: a dict of key to values, a 2-D array (one series a row) or a list "
            "of series (keys 0, 1, ...).")
        .init({vb::arg("data")},
              [](py::object self, py::object data) -> py::object {
                  JMultiSeries mts;
                  py::list indexes;  // row labels per series (a host series' or a pandas Series' own)
                  // Keys, series and row labels are appended in step, one entry each per call.
                  // materialize later joins them by position, so an entry added to one list alone
                  // would shift labels to the wrong series.
                  auto add = [&](py::handle key, py::handle values) {
                      mts.keys.append(key);
                      mts.series.push_back(std::make_shared<JSeries>(series_from(values, "every series")));
                      py::object idx = index_of(values);
                      // For a pandas Series the public index replaces whatever the lookup of
                      // _index gave. Lists and arrays without an _index keep None.
                      if (py::isinstance(values, pd().attr("Series"))) idx = values.attr("index");
                      indexes.append(idx);
                  };
                  // A dict is taken in its insertion order, which becomes the order of keys,
                  // materialize and the columns of to_df.
                  if (py::isinstance<py::dict>(data)) {
                      for (auto kv : data.cast<py::dict>()) add(kv.first, kv.second);
                  } else {
                      // Anything else is iterated, and each item becomes a series under a running
                      // number: a 2 by 3 array gives keys 0 and 1 with three values each.
                      long long i = 0;
                      for (py::handle row : data) add(py::int_(i++), row);
                  }
                  put(self, "_tsc", get_or_create());
                  // The local struct is moved into its Python wrapper, so this must come after the
                  // last add; mts is not used again.
                  put(self, "_j_mts", py::cast(std::move(mts)));
                  put(self, "_indexes", indexes);
                  put(self, "_cached", py::bool_(false));
                  return py::none();
              })
        .method(
            "cache", {},
            [](py::object self) -> py::object {
                // The series live in memory already; caching only records the request.
                put(self, "_cached", py::bool_(true));
                // Returning the object itself rather than a copy allows chained calls such as
                // mts.cache().to_df().
                return self;
            },
            "Asks the engine to keep the series in memory (they always are); returns the multi-series.")
        .property(
            "keys", [](py::object self) -> py::object { return py::list(self.attr("_j_mts").attr("keys")()); },
            "list: the keys of the series, in order")
        .method("__len__", {}, [](py::object self) -> py::object { return self.attr("_j_mts").attr("size")(); })
        .method(
            "materialize", {},
            [](py::object self) -> py::object {
                const JMultiSeries& mts = multi_series_of(self.attr("_j_mts"));
                // A missing _indexes attribute counts as an empty list, and the position test
                // below then gives None for each series.
                py::list indexes = vb::getattr(self, "_indexes", py::list());
                py::dict out;
                for (std::size_t i = 0; i < mts.series.size(); ++i) {
                    const JSeries& s = *mts.series[i];
                    py::object idx = i < py::len(indexes) ? py::object(indexes[i]) : py::object(py::none());
                    // Each call builds new TimeSeries objects, so attributes set on an earlier
                    // result do not show up in a later one. The constructor checks the label count
                    // again.
                    out[mts.keys[i]] = host_series(vb::to_array(s.values.data(), s.values.size()),
                                                   vb::to_int64s(s.ticks.data(), s.ticks.size()), idx);
                }
                return out;
            },
            "The series as a dict of key to TimeSeries (new host series), in key order.")
        .method(
            "to_df", {}, [](py::object self) -> py::object { return multi_frame(self); },
            "The series as one pandas frame with a column per value name, rows indexed by the series' row "
            "labels: a key (group, name) puts the series under column `name` in the rows of its group, whose "
            "label the column \"key\" holds; the column \"timestamp\" holds the time ticks of each group's first "
            "series.")
        .method(
            "transform", {vb::arg("transform")},
            [](py::object self, py::object op) -> py::object {
                require_callable(op, "transform");
                py::dict out;
                // The transform sees a fresh TimeSeries per key, in key order, and must return
                // something the constructor accepts as a series. Row labels survive only if its
                // result carries them.
                for (auto kv : py::dict(self.attr("materialize")())) out[kv.first] = op(kv.second);
                // The result is built with the object's own type, so a subclass yields its own
                // kind; its constructor has to accept the dict as its single argument.
                return py::type::of(self)(out);
            },
            "A new multi series: `transform` applied to each series, keys kept.")
        .attr(
            "__reduce_ex__",
            vb::pickle_refusal("its series live in the engine; store their values (materialize() gives a TimeSeries a "
                               "key, to_df() one frame) and build it again with MultiTimeSeries({key: values})"))
        .attr("__copy__", vb::shallow_copy())
        .finish();

    vb::ClassBuilder(m, "TRS")
        .doc("A time reference system: the duration of one time tick and the start time of tick 0.")
        .init(
            {vb::arg("tsc"), vb::arg("granularity"), vb::arg("start_time"), vb::kwonly("j_trs", py::none())},
            [](py::object self, py::object tsc, py::object granularity, py::object start, py::object j) -> py::object {
                // Runs even when j_trs is given, so granularity and start_time are type-checked in
                // both cases. Its result is dropped if an engine object was passed.
                py::object made = time_reference(granularity, start);
                put(self, "_tsc", tsc);
                put(self, "granularity", granularity);
                put(self, "start_time", start);
                put(self, "_j_trs", j.is_none() ? made : j);
                return py::none();
            })
        .method("__repr__", {},
                [](py::object self) -> py::object {
                    // Shows the arguments as they were given, not the converted ones, so an aware
                    // start time still appears with its time zone.
                    return py::str("TRS(granularity={!r}, start_time={!r})")
                        .attr("format")(self.attr("granularity"), self.attr("start_time"));
                })
        .attr(
            "__reduce_ex__",
            vb::pickle_refusal("it holds the engine's context; store its granularity and start_time and build it again "
                               "with TRS(get_or_create(), granularity, start_time)"))
        .attr("__copy__", vb::shallow_copy())
        .finish();

    vb::ClassBuilder(m, "PythonObservationCollection")
        .doc(
            "Observations handed to the engine by the host: time-tick and value buffers with the engine's utility "
            "object, the inter-arrival-time bounds and the time reference system.")
        .init({vb::arg("buffers"), vb::kwonly("iat", py::none()), vb::kwonly("trs", py::none())},
              [](py::object self, py::object buffers, py::object iat, py::object trs) -> py::object {
                  // The order in buffers is fixed: time ticks, values, utility object.
                  std::vector<py::object> t = vb::unpack(buffers, 3);
                  put(self, "time_ticks", t[0]);
                  put(self, "values", t[1]);
                  put(self, "_j_util", t[2]);
                  // Either None or an indexable pair with the lower bound first. It is not checked
                  // here; the bounds are read only when getMinIat or getMaxIat is called.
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
                // With iat set to (1, 5) this gives 1 and getMaxIat gives 5; without bounds both
                // give None.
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
                // Hands out the engine object inside the TRS rather than the host wrapper, so trs
                // must have a _j_trs attribute.
                return s.attr("trs").is_none() ? py::object(py::none()) : py::object(s.attr("trs").attr("_j_trs"));
            },
            "The engine time reference system of `trs`, or None.")
        .finish();

    vb::ClassBuilder(m, "DurationStatistics")
        .doc("Statistics of the durations of an item set's matches.")
        .init({vb::arg("j_duration_statistics")},
              [](py::object self, py::object j) -> py::object {
                  // Only the engine object is kept. The properties ask it again on each read, so
                  // no figure is stored on the host side.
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
        .attr("__reduce_ex__", vb::pickle_refusal("it holds the engine's statistics; store its figures (count, min, "
                                                  "max, sum, average, variance)"))
        .attr("__copy__", vb::shallow_copy())
        .finish();

    vb::ClassBuilder(m, "RecurringPatternFigures")
        .doc("Statistics of one frequent item set.")
        .init({vb::arg("j_statistics")},
              [](py::object self, py::object j) -> py::object {
                  // Comes before anything is stored or read from j, so a refused object never
                  // reaches the durationStatistics() call.
                  vb::refuse_other_statistics(j, vb::class_name(self), "RecurringPatternFigures");
                  put(self, "_j_statistics", j);
                  // The wrapper is made once, and the duration_statistics property returns this
                  // same object on each read.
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
        .attr("__reduce_ex__",
              vb::pickle_refusal("it holds the engine's statistics; store its figures (original_size, "
                                 "binary_match_norm_frequency, coverage) and those of its duration_statistics"))
        .attr("__copy__", vb::shallow_copy())
        .finish();
}

}  // namespace velmora::context
