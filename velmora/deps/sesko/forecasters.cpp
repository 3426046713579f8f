// velmora.deps.sesko.forecasters: the engine's model factories and season selector.
//
// Every model kind of the native engine (core/engine/registry.hpp) becomes a factory
// `<kind>(*, <its keywords>=None)`; keywords left at None are not passed to the model.
// A factory returns a ForecastingModel: a Python class whose instance keeps the native
// model in `_j_fm`, updated online and pickled as the engine's own bytes.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bind/interrupt.hpp"
#include "bind/truth_values.hpp"
#include "bind/toolkit.hpp"
#include "core/engine/automatic.hpp"
#include "core/engine/model.hpp"
#include "core/engine/params.hpp"
#include "core/engine/registry.hpp"
#include "core/engine/season.hpp"
#include "core/engine/serial.hpp"
#include "core/engine/zone.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace eng = velmora::core::engine;

namespace {

vb::ModuleRef this_module;

// The native model behind one ForecastingModel.  The mutex keeps two threads from
// working on one model at once (long work runs without the GIL).  It is taken through
// lock_model only, which never waits for it holding the GIL: work that holds it may
// take the GIL for a moment (to see whether Ctrl-C stops it).
struct Native {
    std::unique_ptr<eng::ForecastModel> model;
    std::mutex mu;
};

// Kept (leaked) for the life of the process: module objects outlive every model.
PyObject* g_model_class = nullptr;  // ForecastingModel
PyObject* g_restore = nullptr;      // _restore, referenced by the pickles

Native& native_of(py::handle obj) {
    PyObject* dict = PyObject_GenericGetDict(obj.ptr(), nullptr);
    if (!dict) throw py::error_already_set();
    py::object d = py::reinterpret_steal<py::object>(dict);
    PyObject* h = PyDict_GetItemString(dict, "_j_fm");
    if (!h || !py::isinstance<Native>(h))
        vb::raise(vb::exc_TypeError(),
                  "this engine model has no native model (_j_fm); make models with the "
                  "forecasters factories");
    return py::handle(h).cast<Native&>();
}

// The model's lock.  Another thread may hold it through long work done without the GIL:
// then this thread waits without the GIL too, so that the rest of the program runs on.
std::unique_lock<std::mutex> lock_model(Native& n) {
    std::unique_lock<std::mutex> lock(n.mu, std::try_to_lock);
    if (!lock.owns_lock()) {
        py::gil_scoped_release release;
        lock.lock();
    }
    return lock;
}

// update(model), taken whole or not at all: where the update may be stopped (Ctrl-C
// during work without the GIL), it works on a copy that replaces the model once done,
// so that a stopped update leaves the model as it was.  An update whose `work` is below
// that of a copy is quick next to it: it goes into the model itself and is not stopped.
// The model's lock is held.
template <class F>
void update_whole(Native& n, std::size_t work, F&& update) {
    if (!velmora::core::numeric::interruptible() || work < n.model->copy_work()) {
        velmora::core::numeric::InterruptScope unstoppable(nullptr);
        update(*n.model);
        return;
    }
    std::unique_ptr<eng::ForecastModel> copy = n.model->clone();
    update(*copy);
    n.model = std::move(copy);
}

// f(model) with the model's lock held.
template <class F>
auto with_model(py::handle obj, F&& f) {
    Native& n = native_of(obj);
    auto lock = lock_model(n);
    return f(*n.model);
}

// f(model) with the model's lock held and without the GIL when work(model), the model's
// own estimate of the values the call visits (lazy fits included), reaches the toolkit's
// threshold.  f touches no Python object.
template <class W, class F>
auto with_model_work(py::handle obj, W&& work, F&& f) {
    Native& n = native_of(obj);
    auto lock = lock_model(n);
    return vb::stoppable_without_gil(work(*n.model), [&] { return f(*n.model); });
}

py::object wrap(std::unique_ptr<eng::ForecastModel> model) {
    py::handle cls(g_model_class);
    py::object obj = cls.attr("__new__")(cls);
    auto native = std::make_unique<Native>();
    native->model = std::move(model);
    obj.attr("__dict__")["_j_fm"] = py::cast(std::move(native));
    return obj;
}

// ------------------------------------------------------------------ arguments

// Time stamps are whole numbers.  Datetimes (numpy datetime64, Python and pandas
// datetimes; naive ones taken as UTC) and timedeltas count in milliseconds since
// 1970-01-01 UTC, the time stamps CadenceModel gives the engine.

const char* const kTimesTaken =
    "time stamps must be whole numbers, or datetimes (taken as milliseconds since 1970-01-01 UTC)";

// numpy's kind letter of an array, or of the array numpy makes of a scalar.
std::string kind_of(py::handle arr) { return arr.attr("dtype").attr("kind").cast<std::string>(); }

// Whether v is a datetime or timedelta scalar the engine takes as milliseconds.
bool is_datetime_like(py::handle v) {
    static PyObject* kinds = nullptr;  // (datetime, timedelta, numpy.datetime64, numpy.timedelta64), leaked
    if (!kinds)
        kinds = py::make_tuple(vb::import_attr("datetime", "datetime"), vb::import_attr("datetime", "timedelta"),
                               vb::import_attr("numpy", "datetime64"), vb::import_attr("numpy", "timedelta64"))
                    .release()
                    .ptr();
    return PyObject_IsInstance(v.ptr(), kinds) == 1;
}

// Datetimes or timedeltas (a one-dimensional array of kind M, m or O) as milliseconds.
std::vector<std::int64_t> milliseconds(py::object arr) {
    py::object numpy = vb::import("numpy");
    std::string kind = kind_of(arr);
    if (kind == "O") {
        // Python or pandas datetimes, with or without a zone: pandas gives their UTC instants.
        for (py::handle v : arr)
            if (!is_datetime_like(v))
                vb::raise(vb::exc_TypeError(),
                          std::string(kTimesTaken) + "; got " + py::repr(v).cast<std::string>() + " among datetimes");
        py::object pd = vb::import("pandas");
        py::object first = arr[py::int_(0)];
        bool span = py::isinstance(first, vb::import_attr("datetime", "timedelta")) ||
                    py::isinstance(first, numpy.attr("timedelta64"));
        py::object when =
            span ? pd.attr("to_timedelta")(arr.attr("tolist")())
                 : pd.attr("to_datetime")(arr.attr("tolist")(), py::arg("utc") = true).attr("tz_localize")(py::none());
        arr = when.attr("to_numpy")(py::arg("dtype") = span ? "timedelta64[ns]" : "datetime64[ns]");
        kind = kind_of(arr);
    }
    py::object missing = numpy.attr("isnat")(arr);
    if (vb::truth(missing.attr("any")()))
        vb::raise(vb::exc_ValueError(),
                  "time stamps must not be NaT; entry " +
                      vb::str_of(numpy.attr("flatnonzero")(missing)[py::int_(0)]).cast<std::string>() + " is");
    vb::Int64Array ms =
        vb::as_int64s(arr.attr("astype")(kind == "m" ? "timedelta64[ms]" : "datetime64[ms]").attr("astype")("int64"));
    return std::vector<std::int64_t>(ms.data(), ms.data() + ms.size());
}

// Whether v is one value rather than a sequence of them.  numpy arrays count as
// sequences even though they have __index__ and __float__; a ragged nesting is a
// sequence, whose own checks say what is wrong with it.
bool is_one_value(py::handle v) {
    try {
        return vb::to_index(vb::import_attr("numpy", "ndim")(v)) == 0;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

// A time stamp: an integer (int, bool, numpy integers), a float without fraction, or a
// datetime.
std::int64_t time_stamp(py::handle value) {
    if (is_datetime_like(value)) {
        py::object one = vb::import_attr("numpy", "empty")(1, py::arg("dtype") = "object");
        one[py::int_(0)] = value;
        if (py::isinstance(value, vb::import_attr("numpy", "datetime64")) ||
            py::isinstance(value, vb::import_attr("numpy", "timedelta64")))
            one = vb::import_attr("numpy", "asarray")(py::make_tuple(value));
        return milliseconds(one)[0];
    }
    vb::Number n;
    if (!vb::try_number(value, n))
        vb::raise(vb::exc_TypeError(), std::string(kTimesTaken) + "; got " + py::repr(value).cast<std::string>());
    if (n.integral) return n.integer;
    if (!std::isfinite(n.value) || std::trunc(n.value) != n.value || std::fabs(n.value) > 9.2e18)
        vb::raise(vb::exc_ValueError(),
                  "time stamps must be whole numbers, got " + py::repr(value).cast<std::string>());
    return static_cast<std::int64_t>(n.value);
}

std::vector<std::int64_t> time_stamps(py::handle seq) {
    py::object arr = vb::import_attr("numpy", "asarray")(seq);
    std::string kind = kind_of(arr);
    if (vb::to_index(arr.attr("ndim")) != 1) vb::raise(vb::exc_ValueError(), "time stamps must be one-dimensional");
    if (kind == "i" || kind == "u" || kind == "b") {
        vb::Int64Array a = vb::as_int64s(arr);
        return std::vector<std::int64_t>(a.data(), a.data() + a.size());
    }
    if (kind == "M" || kind == "m") return milliseconds(arr);
    if (kind == "O" && py::len(arr) > 0 && is_datetime_like(arr[py::int_(0)])) return milliseconds(arr);
    if (kind != "f") {
        // Numbers given as objects (a list mixing int and float) convert; anything else is
        // named with what is taken.
        try {
            arr = arr.attr("astype")("float64");
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            vb::raise(vb::exc_TypeError(), std::string(kTimesTaken) + "; got an array of " +
                                               vb::str_of(arr.attr("dtype")).cast<std::string>());
        }
    }
    vb::DoubleArray a = vb::as_doubles(arr);
    std::vector<std::int64_t> out(a.size());
    for (py::ssize_t i = 0; i < a.size(); ++i) {
        double v = a.data()[i];
        if (!std::isfinite(v) || std::trunc(v) != v || std::fabs(v) > 9.2e18)
            vb::raise(vb::exc_ValueError(),
                      "time stamps must be whole numbers; entry " + std::to_string(i) + " is not");
        out[i] = static_cast<std::int64_t>(v);
    }
    return out;
}

vb::DoubleArray values_1d(py::handle seq, const char* what) {
    vb::DoubleArray a = vb::as_doubles(seq);
    if (a.ndim() != 1) vb::raise(vb::exc_ValueError(), std::string(what) + " must be one-dimensional");
    return a;
}

// Exogenous rows: [] or None for none, else a rows x width table of numbers.
struct Rows {
    vb::DoubleArray array;
    const double* data = nullptr;
    std::size_t rows = 0, width = 0;
};

Rows exogenous_rows(py::handle rows) {
    Rows r;
    if (rows.is_none() || py::len(rows) == 0) return r;
    r.array = vb::as_doubles(rows);
    if (r.array.ndim() != 2)
        vb::raise(vb::exc_ValueError(), "exogenous rows must form a table (a list of rows of equal width)");
    r.rows = static_cast<std::size_t>(r.array.shape(0));
    r.width = static_cast<std::size_t>(r.array.shape(1));
    r.data = r.array.data();
    return r;
}

// ------------------------------------------------------------------ time zones

// The tz database key of a zone object: zoneinfo's and pytz's zones name it ("key",
// "zone"), dateutil's keep the file they were read from.  Empty for fixed offsets and
// anything else.
std::string zone_key(py::handle tz) {
    if (tz.is_none()) return "";
    for (const char* attr : {"key", "zone"}) {
        py::object k = vb::getattr(tz, attr, py::none());
        if (PyUnicode_Check(k.ptr())) return k.cast<std::string>();
    }
    py::object file = vb::getattr(tz, "_filename", py::none());
    if (!PyUnicode_Check(file.ptr())) return "";
    std::string f = file.cast<std::string>();
    const std::size_t at = f.rfind("zoneinfo/");
    return at == std::string::npos ? (f.empty() || f[0] == '/' ? "" : f) : f.substr(at + 9);
}

// The zone of datetimes given as time stamps (pandas datetimes with a zone, a column or
// index of them, Python datetimes with tzinfo): its key when all share one, else empty.
std::string zone_key_of(py::handle times) {
    try {
        py::object tz = vb::getattr(times, "tz", py::none());  // DatetimeIndex, Timestamp
        if (tz.is_none() && vb::hasattr(times, "dt") && vb::hasattr(times, "dtype"))
            tz = vb::getattr(times.attr("dtype"), "tz", py::none());      // a Series of them
        if (tz.is_none()) tz = vb::getattr(times, "tzinfo", py::none());  // one datetime
        if (!tz.is_none()) return zone_key(tz);
        if (is_one_value(times) || PyUnicode_Check(times.ptr())) return "";
        py::object arr = vb::import_attr("numpy", "asarray")(times);
        if (kind_of(arr) != "O" || vb::to_index(arr.attr("ndim")) != 1) return "";
        std::string key;
        bool first = true;
        for (py::handle v : arr) {
            const std::string k = zone_key(vb::getattr(v, "tzinfo", py::none()));
            if (first) key = k;
            first = false;
            if (k != key) return "";
        }
        return key;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return "";
    }
}

// The zone's compiled file, from the places zoneinfo reads (zoneinfo.TZPATH, then the
// tzdata package); empty when there is none.
std::string zone_file(const std::string& key) {
    vb::import_attr("zoneinfo", "ZoneInfo")(key);  // refuses keys that are paths of another kind
    py::object path_cls = vb::import_attr("pathlib", "Path");
    for (py::handle dir : vb::import_attr("zoneinfo", "TZPATH")) {
        py::object path = path_cls(dir) / py::str(key);
        if (vb::truth(path.attr("is_file")())) return path.attr("read_bytes")().cast<std::string>();
    }
    py::object res = vb::import_attr("importlib.resources", "files")("tzdata").attr("joinpath")("zoneinfo");
    for (py::handle part : py::str(key).attr("split")("/")) res = res.attr("joinpath")(part);
    return res.attr("read_bytes")().cast<std::string>();
}

// The zone of `key` with its rules, or none when the key names no zone this machine
// knows; kept once read (zones are immutable).
std::shared_ptr<const eng::TimeZone> load_zone(const std::string& key) {
    static std::map<std::string, std::shared_ptr<const eng::TimeZone>> loaded;  // under the GIL
    auto it = loaded.find(key);
    if (it != loaded.end()) return it->second;
    std::shared_ptr<const eng::TimeZone> zone;
    try {
        zone = std::make_shared<const eng::TimeZone>(key, zone_file(key));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    } catch (const std::invalid_argument&) {}
    loaded[key] = zone;
    return zone;
}

// The zone a model with no time stamps yet takes from datetimes of a zone whose offset
// changes from `first` on (daylight saving); none otherwise.
std::shared_ptr<const eng::TimeZone> zone_for(const eng::ForecastModel& m, py::handle times, std::int64_t first) {
    if (m.observation_count() > 0 || m.time_zone() || m.takes_exogenous()) return nullptr;
    const std::string key = zone_key_of(times);
    if (key.empty()) return nullptr;
    std::shared_ptr<const eng::TimeZone> zone = load_zone(key);
    return zone && zone->changes_since(first) ? zone : nullptr;
}

// ------------------------------------------------------------------ model methods

py::object update_model(py::handle obj, py::handle a, py::handle b) {
    Native& n = native_of(obj);
    vb::Number ta;
    if (PyUnicode_Check(a.ptr()) || PyBytes_Check(a.ptr()))
        vb::raise(vb::exc_TypeError(), std::string(kTimesTaken) + "; got " + py::repr(a).cast<std::string>());
    // One time stamp, or a sequence of them (numpy arrays are sequences even though they
    // have __index__ and __float__).
    const bool one = is_one_value(a);
    if (one && (vb::try_number(a, ta) || is_datetime_like(a))) {
        // update_model(time, value): one observation.
        std::int64_t t = time_stamp(a);
        double v = vb::number_arg(b, "value").value;
        // One value is usually quick, but it may start the automatic model's candidates
        // or span a gap: then it runs without the GIL.
        auto lock = lock_model(n);
        auto zone = zone_for(*n.model, a, t);
        if (zone) n.model->use_time_zone(zone);
        try {
            const std::size_t work = n.model->update_work(t);
            vb::stoppable_without_gil(work,
                                      [&] { update_whole(n, work, [&](eng::ForecastModel& m) { m.update(t, v); }); });
        } catch (...) {
            if (zone && n.model->observation_count() == 0) n.model->use_time_zone(nullptr);
            throw;
        }
        return py::none();
    }
    if (n.model->takes_exogenous()) {
        // update_model(values, exogenous_rows)
        vb::DoubleArray values = values_1d(a, "values");
        Rows rows = exogenous_rows(b);
        std::size_t count = static_cast<std::size_t>(values.size());
        if (rows.data && rows.rows != count)
            vb::raise(vb::exc_ValueError(),
                      "got " + std::to_string(count) + " values but " + std::to_string(rows.rows) + " exogenous rows");
        auto lock = lock_model(n);
        const std::size_t work = vb::work_of(count, rows.width + 1) * 8;
        vb::stoppable_without_gil(work, [&] {
            update_whole(n, work, [&](eng::ForecastModel& m) {
                m.update_exogenous(values.data(), count, rows.data, rows.width);
            });
        });
        return py::none();
    }
    // update_model(times, values): a batch, absorbed as one update per pair.
    std::vector<std::int64_t> times = time_stamps(a);
    vb::DoubleArray values = values_1d(b, "values");
    if (static_cast<std::size_t>(values.size()) != times.size())
        vb::raise(vb::exc_ValueError(), "got " + std::to_string(times.size()) + " time stamps but " +
                                            std::to_string(values.size()) + " values");
    std::shared_ptr<const eng::TimeZone> zone;
    auto lock = lock_model(n);
    if (!times.empty()) zone = zone_for(*n.model, a, times.front());
    // The work of the batch: its values, each as costly as the model says one is.
    const std::size_t per_value = times.empty() ? 0 : n.model->update_work(times.front());
    const std::size_t work = vb::work_of(times.size(), std::max<std::size_t>(64, per_value));
    vb::stoppable_without_gil(work, [&] {
        // A batch the model refuses (or an interrupt stops) leaves it as it was, without
        // the zone too.
        if (zone) n.model->use_time_zone(zone);
        try {
            update_whole(n, work, [&](eng::ForecastModel& m) { m.update(times.data(), values.data(), times.size()); });
        } catch (...) {
            if (zone && n.model->observation_count() == 0) n.model->use_time_zone(nullptr);
            throw;
        }
    });
    return py::none();
}

py::object is_initialized(py::handle obj) {
    return with_model(obj, [](eng::ForecastModel& m) { return py::bool_(m.is_initialized()); });
}

py::object start_up_size(py::handle obj) {
    return with_model(obj, [](eng::ForecastModel& m) { return py::int_(m.start_up_size()); });
}

py::object reset_model(py::handle obj) {
    with_model(obj, [](eng::ForecastModel& m) { m.reset(); });
    return py::none();
}

py::object forecast_at(py::handle obj, py::handle time) {
    double t = 0.0;
    vb::Number n;
    if (is_datetime_like(time))
        t = static_cast<double>(time_stamp(time));
    else if (is_one_value(time) && vb::try_number(time, n))
        t = n.value;
    else
        vb::raise(vb::exc_TypeError(),
                  "forecast_at takes one time, a number or a datetime; got " + py::repr(time).cast<std::string>());
    return vb::host_float(with_model_work(
        obj, [t](const eng::ForecastModel& m) { return m.forecast_at_work(t); },
        [t](eng::ForecastModel& m) { return m.forecast_at(t); }));
}

py::object forecast_ahead(py::handle obj, py::handle steps, py::handle row) {
    long long k = vb::to_index(steps);
    vb::DoubleArray r;
    const double* data = nullptr;
    std::size_t width = 0;
    if (!row.is_none() && py::len(row) > 0) {
        r = values_1d(row, "the exogenous row");
        data = r.data();
        width = static_cast<std::size_t>(r.size());
    }
    return vb::host_float(with_model_work(
        obj, [k](const eng::ForecastModel& m) { return m.forecast_work(k); },
        [&](eng::ForecastModel& m) { return m.forecast_ahead(k, data, width); }));
}

py::object time_ahead(py::handle obj, py::handle steps) {
    long long k = vb::to_index(steps);
    double t = with_model(obj, [k](eng::ForecastModel& m) { return m.time_ahead(k); });
    if (std::trunc(t) == t && std::fabs(t) < 9.0e18) return vb::host_int(static_cast<long long>(t));
    return vb::host_float(t);
}

py::object last_time_updated(py::handle obj) {
    return with_model(obj, [](eng::ForecastModel& m) { return vb::host_int(m.last_time_updated()); });
}

py::object average_interval(py::handle obj) {
    return with_model(obj, [](eng::ForecastModel& m) { return vb::host_float(m.average_interval()); });
}

// Takes the zone `tz` (a zone object or its key) for the time stamps to come, as the
// first datetimes of that zone would give it; for callers that turn datetimes into
// numbers first (CadenceModel).  Whether the model took it.
py::object use_time_zone(py::handle obj, py::handle tz) {
    const std::string key = PyUnicode_Check(tz.ptr()) ? tz.cast<std::string>() : zone_key(tz);
    if (key.empty()) return py::bool_(false);
    std::shared_ptr<const eng::TimeZone> zone = load_zone(key);
    if (!zone || !zone->changes_since(0)) return py::bool_(false);
    return with_model(obj, [&](eng::ForecastModel& m) {
        if (m.observation_count() > 0 || m.takes_exogenous()) return py::bool_(false);
        m.use_time_zone(zone);
        return py::bool_(true);
    });
}

py::object time_zone(py::handle obj) {
    return with_model(obj, [](eng::ForecastModel& m) -> py::object {
        const eng::TimeZone* zone = m.time_zone();
        return zone ? py::object(py::str(zone->name())) : py::object(py::none());
    });
}

py::object kind(py::handle obj) {
    return with_model(obj, [](eng::ForecastModel& m) { return py::str(m.kind()); });
}

py::object repr(py::handle obj) {
    std::string text = with_model_work(
        obj, [](const eng::ForecastModel& m) { return m.pending_work(); },
        [](eng::ForecastModel& m) { return m.describe(); });
    return py::str("<engine model " + text + ">");
}

// Pickles carry the engine's bytes and rebuild through _restore, so a loaded model is
// independent of the one pickled (and of every other load of the same bytes).
py::object reduce(py::handle obj) {
    std::string bytes = with_model_work(
        obj, [](const eng::ForecastModel& m) { return m.copy_work(); },
        [](eng::ForecastModel& m) { return m.serialise(); });
    return py::make_tuple(py::handle(g_restore), py::make_tuple(py::bytes(bytes)));
}

// The model's bytes with where each field lies in them: (bytes, [(offset, size, type),
// ...]), the types those of core/engine/serial.hpp's ByteField.  For tests that change
// one field at a time.
py::object byte_layout(py::handle obj) {
    std::vector<eng::ByteField> fields;
    std::string bytes = with_model_work(
        obj, [](const eng::ForecastModel& m) { return m.copy_work(); },
        [&](eng::ForecastModel& m) { return m.serialise(&fields); });
    py::list out;
    for (const auto& f : fields)
        out.append(py::make_tuple(vb::host_int(static_cast<long long>(f.offset)),
                                  vb::host_int(static_cast<long long>(f.size)), py::str(std::string(1, f.type))));
    return py::make_tuple(py::bytes(bytes), out);
}

py::object copy_model(py::handle obj) {
    return wrap(with_model_work(
        obj, [](const eng::ForecastModel& m) { return m.copy_work(); },
        [](eng::ForecastModel& m) { return m.clone(); }));
}

// An automatic model's candidates: (independent copy, error it is ranked by) pairs.
py::object candidates(py::handle obj) {
    std::vector<std::pair<std::unique_ptr<eng::ForecastModel>, double>> found;
    bool automatic = with_model_work(
        obj, [](const eng::ForecastModel& m) { return m.copy_work(); },
        [&](eng::ForecastModel& m) {
            auto* a = dynamic_cast<eng::AutomaticModel*>(&m);
            if (!a) return false;
            for (std::size_t i = 0; i < a->candidate_count(); ++i)
                found.emplace_back(a->candidate(i).clone(), a->candidate_error(i));
            return true;
        });
    if (!automatic)
        vb::raise(vb::exc_TypeError(),
                  "candidates() belongs to auto models; this model is of kind '" +
                      with_model(obj, [](eng::ForecastModel& m) { return std::string(m.kind()); }) + "'");
    py::list out;
    for (auto& [model, error] : found) out.append(py::make_tuple(wrap(std::move(model)), vb::host_float(error)));
    return out;
}

py::object restore(py::handle data) {
    if (!PyBytes_Check(data.ptr()))
        vb::raise(vb::exc_TypeError(),
                  "engine model bytes must be bytes, got " + std::string(Py_TYPE(data.ptr())->tp_name));
    char* buf = nullptr;
    Py_ssize_t len = 0;
    PyBytes_AsStringAndSize(data.ptr(), &buf, &len);
    // The bytes object stays alive (the caller holds it) while they are read without the GIL.
    return wrap(vb::without_gil(static_cast<std::size_t>(len) / 8,
                                [&] { return eng::restore(buf, static_cast<std::size_t>(len)); }));
}

// ------------------------------------------------------------------ factories

eng::ParamValue param_value(const std::string& factory, const std::string& key, py::handle v) {
    if (vb::is_bool(v)) return eng::ParamValue::of_bool(vb::truth(v));
    if (PyUnicode_Check(v.ptr())) return eng::ParamValue::of_text(v.cast<std::string>());
    vb::Number n;
    if (vb::try_number(v, n))
        return n.integral ? eng::ParamValue::of_int(n.integer) : eng::ParamValue::of_float(n.value);
    vb::raise(vb::exc_TypeError(), factory + "(): keyword '" + key + "' must be a number, a bool or a string, got " +
                                       std::string(Py_TYPE(v.ptr())->tp_name));
}

void add_factory(py::module_ m, const eng::ModelKind& k) {
    vb::Params params;
    for (const auto& key : k.keywords) params.push_back(vb::kwonly(key.c_str(), py::none()));
    std::string name = k.name;
    std::vector<std::string> keys = k.keywords;
    py::cpp_function impl([name, keys](py::args args) {
        eng::Params p;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            py::handle v = args[i];
            if (!v.is_none()) p.set(keys[i], param_value(name, keys[i], v));
        }
        return wrap(eng::create_model(name, p));
    });
    std::string doc =
        "A new, untrained engine model of kind '" + name + "'. Keywords left at None take the model's defaults.";
    if (!k.help.empty()) {
        doc += "\n\nKeywords:";
        for (std::size_t i = 0; i < keys.size() && i < k.help.size(); ++i) doc += "\n  " + keys[i] + ": " + k.help[i];
    }
    vb::def(m, name.c_str(), params, impl, doc.c_str());
}

// ------------------------------------------------------------------ season selector

py::object selector_init(py::handle obj, py::handle delta) {
    double d = vb::number_arg(delta, "sub_season_percent_delta").value;
    if (!std::isfinite(d) || d < 0)
        vb::raise(vb::exc_ValueError(),
                  "sub_season_percent_delta must be a number >= 0, got " + py::repr(delta).cast<std::string>());
    obj.attr("__dict__")["sub_season_percent_delta"] = delta;
    return py::none();
}

py::object get_multi_season_length(py::handle obj, py::handle max_num_seasons, py::handle values) {
    long long k = vb::to_index(max_num_seasons);
    if (k < 0) vb::raise(vb::exc_ValueError(), "max_num_seasons must be >= 0, got " + std::to_string(k));
    double d = vb::number_arg(obj.attr("sub_season_percent_delta"), "sub_season_percent_delta").value;
    vb::DoubleArray x = values_1d(values, "the series");
    std::vector<std::size_t> found = vb::without_gil(static_cast<std::size_t>(x.size()) * 16, [&] {
        return eng::find_seasons(x.data(), static_cast<std::size_t>(x.size()), static_cast<std::size_t>(k), d);
    });
    py::list out;
    for (std::size_t s : found) out.append(vb::host_int(static_cast<long long>(s)));
    return out;
}

}  // namespace

PYBIND11_MODULE(forecasters, m) {
    this_module.set(m);
    m.doc() = "Model factories and the season selector of the native statistical forecasting engine.";

    // The native handle's type stays registered with pybind11 but out of the module's
    // namespace: it is internal, never made or pickled by users.
    // (kept alive by a deliberately leaked reference).
    py::class_<Native>(m, "_NativeModel", "Native state of one engine model (internal).").release();
    py::delattr(m, "_NativeModel");

    g_restore = vb::def(m, "_restore", {vb::arg("data")}, &restore,
                        "Rebuild an engine model from the bytes its pickle carries.")
                    .release()
                    .ptr();

    vb::def(m, "_byte_layout", {vb::arg("model")}, &byte_layout,
            "The model's bytes (as its pickle carries them) and where each field lies in them: "
            "(bytes, [(offset, size, type), ...]).");

    g_model_class =
        vb::ClassBuilder(m, "ForecastingModel")
            .doc(
                "A forecasting model of the native engine, updated online one observation at a time "
                "(update_model(time, value)), in batches (update_model(times, values)) or, for the "
                "exogenous kinds, with exogenous rows (update_model(values, rows)). Made by the "
                "factories of this module; pickles to an independent copy.")
            .init({},
                  [](py::handle) -> py::object {
                      vb::raise(vb::exc_TypeError(),
                                "make engine models with the factories of velmora.deps.sesko.forecasters");
                  })
            .method(
                "update_model", {vb::arg("a"), vb::arg("b")}, &update_model,
                "update_model(time, value), update_model(times, values) or update_model(values, exogenous_rows).\n\n"
                "Time stamps are whole numbers in the caller's own units and must grow. Datetimes (numpy "
                "datetime64, Python or pandas datetimes; naive ones taken as UTC) count as milliseconds since "
                "1970-01-01 UTC, as CadenceModel gives them. The model steps by the calendar of time stamps that "
                "lie on one (business days, skipping weekends; months, quarters or years, each stamp on the "
                "same day of its month; with the first datetimes in a time zone with daylight saving, also "
                "days or weeks at one local time of day, on the zone's clock), else by their regular spacing "
                "(their median spacing); a time stamp some steps after the last one is a gap the model spans, "
                "each missing step taken as the model's own one-step forecast.")
            .method("is_initialized", {}, &is_initialized, "Whether the model has seen enough data to forecast.")
            .method("reset_model", {}, &reset_model, "Forget every observation; the configuration stays.")
            .method("forecast_at", {vb::arg("time")}, &forecast_at,
                    "The forecast at `time` (a number, or a datetime as in update_model), at or after the last "
                    "update.\n\n"
                    "Time stamps on a calendar of business days or months (see update_model) step by it: the "
                    "forecast is that of the calendar date nearest `time`, forecast_ahead(k) for the k-th date "
                    "after the last update (time_ahead(k)). Other time stamps step by their regular spacing "
                    "(average_interval, their median spacing, which gaps in the data do not stretch): the "
                    "forecast is that of the step round((time - last_time_updated) / average_interval) after the "
                    "last update. A time between two steps gives the forecast of the nearer step (half way: the "
                    "later one); last_time_updated itself gives the fitted value of the last observation.")
            .method("forecast_ahead", {vb::arg("steps"), vb::arg("exogenous_row", py::none())}, &forecast_ahead,
                    "The forecast `steps` observations after the last update (exogenous kinds use the row).")
            .method("time_ahead", {vb::arg("steps")}, &time_ahead,
                    "The time stamp of the step `steps` after the last update, the one forecast_ahead(steps) "
                    "forecasts: its calendar date (milliseconds since 1970-01-01 UTC) when the time stamps lie on "
                    "a calendar of business days or months, else last_time_updated + steps * average_interval.")
            .method("candidates", {}, &candidates,
                    "auto models: their candidates as (copy, error) pairs, the copy an independent model "
                    "in the candidate's state and the error the one the candidates are ranked by (the mean "
                    "absolute error of their forecasts, up to a horizon ahead, of the recent observations; "
                    "inf before it has any), listed in the order the candidates were made, not sorted by error. "
                    "The model forecasts with the first candidate made (Holt-Winters, the plainest) unless "
                    "another's errors are lower, observation by observation, by more than twice the standard error "
                    "of the differences (then the least of those), leaving out candidates whose forecasts leave "
                    "the band of the recent values more than another's; where that forecast is not finite, with "
                    "the next by error. Other kinds raise TypeError.")
            .property("last_time_updated", py::cpp_function(&last_time_updated))
            .property("average_interval", py::cpp_function(&average_interval), py::object(),
                      "The regular spacing of the time stamps: the median spacing between successive updates "
                      "(NaN before two updates). Time stamps on a calendar step by it instead (time_ahead).")
            .method("_use_time_zone", {vb::arg("tz")}, &use_time_zone,
                    "Take the local calendar of the zone tz (a zone object or its key) for the time stamps to "
                    "come, as datetimes of that zone would give it; a model with time stamps keeps its own. "
                    "Returns whether it took it.")
            .property("kind", py::cpp_function(&kind))
            .property("start_up_size", py::cpp_function(&start_up_size), py::object(),
                      "How many observations the model needs before it can forecast (is_initialized).")
            .property("time_zone", py::cpp_function(&time_zone), py::object(),
                      "The time zone whose local calendar the model steps by (its tz database key, such as "
                      "'Europe/Berlin'), taken from the first datetimes it was given when they carry a zone "
                      "with daylight saving; None otherwise.")
            .method("__reduce__", {}, &reduce)
            .method("__copy__", {}, &copy_model)
            .method("__deepcopy__", {vb::arg("memo")}, [](py::handle obj, py::handle) { return copy_model(obj); })
            .method("__repr__", {}, &repr)
            .finish()
            .release()
            .ptr();

    for (const eng::ModelKind& k : eng::registry().kinds()) add_factory(m, k);

    vb::ClassBuilder(m, "SeasonSelector")
        .doc("Finds season lengths in a series from the peaks of its autocorrelation.")
        .init({vb::arg("sub_season_percent_delta", 0.0)}, &selector_init)
        .method("get_multi_season_length", {vb::arg("max_num_seasons"), vb::arg("values")}, &get_multi_season_length,
                "Up to max_num_seasons season lengths found in values, strongest first (possibly none).")
        .finish();
    vb::def(
        m, "season_selector", {vb::arg("sub_season_percent_delta", 0.0)},
        [](py::handle delta) -> py::object { return this_module.get("SeasonSelector")(delta); },
        "A season selector whose sub-season tolerance is sub_season_percent_delta percent.");
}
