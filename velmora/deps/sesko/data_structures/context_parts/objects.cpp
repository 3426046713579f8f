/*
 * Defines the engine's list, pair, series, observation and time objects, exposes them to Python
 * under Java-style method names, and supplies the helpers that wrap them and get them back out.
 * Items given to the ArrayList constructor pass through host_value, and series input passes
 * through series_from. Values printed inside other objects go through text_of, which prefers their
 * own toString. Two namespace trees, made on first use and extended through child, hold the entry
 * points; register_objects fills the java tree after registering the classes that those entry
 * points return.
 */
#include "objects.hpp"
#include "bind/truth_values.hpp"
#include "core/numeric/number_text.hpp"

#include <pybind11/stl.h>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace velmora::context {

namespace {

// Each root keeps one owned reference taken with release(). A static py::object would drop its
// reference in a destructor that may run after the interpreter has shut down.
PyObject* g_root_ts = nullptr;  // leaked: lives as long as the process
PyObject* g_root_java = nullptr;

// None and bools are caught before the final str(), which would spell them the Python way. A list
// holding None, True and 2.5 therefore prints as [null, true, 2.5]; the finite float falls through
// to str().
std::string text_of(py::handle v) {
    if (py::isinstance<py::float_>(v)) {
        // Java's Double.toString for the usual values
        const double d = v.cast<double>();
        if (std::isnan(d)) return "NaN";
        if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    }
    if (v.is_none()) return "null";
    if (vb::is_bool(v)) return vb::truth(v) ? "true" : "false";
    py::object s = vb::hasattr(v, "toString") ? v.attr("toString")() : py::str(v);
    // toString may return something other than a str, so its result is converted once more before
    // the cast.
    return py::str(s).cast<std::string>();
}

std::string list_text(const py::list& items) {
    std::string out = "[";
    bool first = true;
    for (py::handle h : items) {
        if (!first) out += ", ";
        first = false;
        out += text_of(h);
    }
    return out + "]";
}

// Host form of a value handed to the engine: numpy scalars become host numbers.
py::object host_value(py::handle v) {
    // numpy is imported on the first call and its scalar base class is then held for the life of
    // the process, so later calls cost only an instance check.
    static PyObject* generic = nullptr;
    if (!generic) generic = vb::import_attr("numpy", "generic").release().ptr();
    if (PyObject_IsInstance(v.ptr(), generic) == 1) return v.attr("item")();
    return py::reinterpret_borrow<py::object>(v);
}

std::string two(long long v) {
    char b[32];
    // Pads to two digits but never cuts: 7 gives 07 and 123 stays 123. The buffer has room for the
    // longest long long with its sign.
    std::snprintf(b, sizeof b, "%02lld", v);
    return b;
}

}  // namespace

py::object child(py::object parent, const char* name) {
    // An existing attribute is returned as it is, so separate registration functions can walk the
    // same path and add to one shared tree in either order.
    if (vb::hasattr(parent, name)) return parent.attr(name);
    py::object ns = vb::import_attr("types", "SimpleNamespace")();
    parent.attr(name) = ns;
    return ns;
}

py::object time_series_root() {
    if (!g_root_ts) g_root_ts = vb::import_attr("types", "SimpleNamespace")().release().ptr();
    // Borrowing adds a reference for the caller, so the one held by the global survives when the
    // caller lets go.
    return py::reinterpret_borrow<py::object>(g_root_ts);
}

py::object java_standin_root() {
    if (!g_root_java) g_root_java = vb::import_attr("types", "SimpleNamespace")().release().ptr();
    return py::reinterpret_borrow<py::object>(g_root_java);
}

// ---------------------------------------------------------------- lists and pairs

py::object make_list(py::list items) { return py::cast(JList(std::move(items))); }
bool is_list(py::handle obj) { return py::isinstance<JList>(obj); }
// The reference points into the Python object, so it is valid only while that object is alive. A
// handle of another type makes the cast throw; check with is_list first where the type is open.
JList& list_of(py::handle obj) { return obj.cast<JList&>(); }

py::object make_pair(py::object left, py::object right) { return py::cast(JPair{std::move(left), std::move(right)}); }

py::object make_series(JSeries s) { return py::cast(std::move(s)); }
bool is_series(py::handle obj) { return py::isinstance<JSeries>(obj); }
JSeries& series_of(py::handle obj) { return obj.cast<JSeries&>(); }

// Accepts three shapes in turn: an engine series, an object carrying one in _j_ts, or a sequence
// of numbers. The first two return a copy, so a caller may change the result without touching the
// source. The name in what only labels the error for input that is not one-dimensional.
JSeries series_from(py::handle obj, const char* what) {
    if (is_series(obj)) return series_of(obj);
    if (vb::hasattr(obj, "_j_ts") && is_series(obj.attr("_j_ts"))) return series_of(obj.attr("_j_ts"));
    // An ArrayList is unwrapped to the Python list it holds, so the conversion to doubles sees a
    // plain sequence.
    py::object seq = is_list(obj) ? py::object(list_of(obj).items) : py::reinterpret_borrow<py::object>(obj);
    vb::DoubleArray a = vb::as_doubles(seq);
    if (a.ndim() != 1) vb::raise(vb::exc_ValueError(), std::string(what) + " must be one-dimensional");
    JSeries s;
    s.values.assign(a.data(), a.data() + a.size());
    s.ticks.resize(s.values.size());
    // Plain numbers carry no time, so the position becomes the tick: three values get ticks 0, 1
    // and 2.
    for (std::size_t i = 0; i < s.ticks.size(); ++i) s.ticks[i] = static_cast<std::int64_t>(i);
    return s;
}

JMultiSeries& multi_series_of(py::handle obj) {
    // Checked before the cast so that the caller gets a TypeError naming the type it passed
    // instead of pybind11's general cast error.
    if (!py::isinstance<JMultiSeries>(obj))
        vb::raise(vb::exc_TypeError(), "expected an engine multi-series, got " +
                                           py::str(py::type::of(obj).attr("__name__")).cast<std::string>());
    return obj.cast<JMultiSeries&>();
}

py::object make_observation(std::int64_t tick, py::object value) {
    return py::cast(JObservation{tick, std::move(value)});
}

std::string format_date_time(const JDateTime& t, const std::string& p) {
    // Letters y M d H m s S X, quoted literals, optional sections in [ ].
    std::string out;
    // The two vectors are stacks that grow and shrink together, one entry per open bracket, which
    // is what lets optional sections nest.
    std::vector<std::size_t> section_start;  // output positions where optional sections began
    std::vector<bool> section_failed;
    std::size_t i = 0;
    // A missing value is an error only outside brackets. Inside, it marks the innermost section,
    // and the closing bracket then removes what that section wrote.
    auto fail = [&](const std::string& why) {
        if (section_failed.empty()) vb::raise(vb::exc_ValueError(), why);
        section_failed.back() = true;
    };
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\'') {
            std::size_t j = i + 1;
            // Two quotes in a row write one quote character. Otherwise the text up to the closing
            // quote is copied unread, so 'T' writes T instead of being taken as a pattern letter.
            if (j < p.size() && p[j] == '\'') {
                out += '\'';
                i += 2;
                continue;
            }
            while (j < p.size() && p[j] != '\'') out += p[j++];
            if (j >= p.size()) vb::raise(vb::exc_ValueError(), "Pattern ends with an incomplete string literal: " + p);
            i = j + 1;
            continue;
        }
        if (c == '[') {
            section_start.push_back(out.size());
            section_failed.push_back(false);
            ++i;
            continue;
        }
        if (c == ']') {
            if (section_start.empty())
                vb::raise(vb::exc_ValueError(), "Pattern invalid as it contains ] without previous [");
            // Cuts the output back to where the section began. With HH[ XXX], hour 7 and no
            // offset, the text grows to 07 plus a space, then shrinks to length 2 and leaves 07.
            if (section_failed.back()) out.resize(section_start.back());
            section_start.pop_back();
            section_failed.pop_back();
            ++i;
            continue;
        }
        // Only ASCII letters are pattern letters. Digits, punctuation and the bytes of other
        // characters are copied as they are.
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            out += c;
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < p.size() && p[j] == c) ++j;
        const std::size_t count = j - i;
        // The index moves past the whole run before the switch, so a case can simply break without
        // advancing it.
        i = j;
        switch (c) {
            case 'y':
            case 'u': {
                std::string y = std::to_string(t.year);
                // Two letters keep the last two digits, so 2005 gives 05. Any other count pads
                // with zeros and never shortens: yyyy turns 987 into 0987 and leaves 12024 whole.
                if (count == 2) y = two(t.year % 100);
                while (y.size() < count) y = "0" + y;
                out += y;
                break;
            }
            case 'M': out += count >= 2 ? two(t.month) : std::to_string(t.month); break;
            case 'd': out += count >= 2 ? two(t.day) : std::to_string(t.day); break;
            case 'H': out += count >= 2 ? two(t.hour) : std::to_string(t.hour); break;
            case 'm': out += count >= 2 ? two(t.minute) : std::to_string(t.minute); break;
            case 's': out += count >= 2 ? two(t.second) : std::to_string(t.second); break;
            case 'S': {
                if (count > 9) vb::raise(vb::exc_ValueError(), "Too many pattern letters: S");
                char b[16];
                // The nanoseconds are padded to nine digits first, then the leading ones are kept,
                // so the fraction is cut, not rounded: 45600000 becomes 045600000, and SSS writes
                // 045. This is also why more than nine letters are refused.
                std::snprintf(b, sizeof b, "%09lld", t.nanos);
                out += std::string(b).substr(0, count);
                break;
            }
            case 'X': {
                if (count > 3) vb::raise(vb::exc_ValueError(), "Too many pattern letters: X");
                if (!t.offset_seconds) {
                    fail("Unsupported field: OffsetSeconds");
                    break;
                }
                const int off = *t.offset_seconds;
                if (off == 0) {
                    out += 'Z';
                    break;
                }
                // The sign is written apart and the digits come from the magnitude: -12600 gives
                // 12600, so 3 hours and 30 minutes, and XXX writes -03:30.
                const int a = off < 0 ? -off : off;
                out += off < 0 ? '-' : '+';
                out += two(a / 3600);
                // A single X leaves out the minutes when they are zero. An offset of 3600 gives
                // +01, +0100 and +01:00 for one, two and three letters, while 19800 with one
                // letter still gives +0530.
                if (count >= 2 || (a / 60) % 60 != 0) {
                    if (count == 3) out += ':';
                    out += two((a / 60) % 60);
                }
                break;
            }
            // Raises directly, not through fail, because an unknown letter is a mistake in the
            // pattern and an optional section must not hide it.
            default: vb::raise(vb::exc_ValueError(), std::string("Unknown pattern letter: ") + c);
        }
    }
    if (!section_start.empty()) vb::raise(vb::exc_ValueError(), "Pattern invalid as it contains [ without matching ]");
    return out;
}

void register_objects(py::module_& m) {
    py::class_<JList>(m, "ArrayList", "java.util.List of the engine: an ordered list of values.")
        .def(py::init([](py::iterable items) {
                 // Builds a new list item by item, so the ArrayList does not share the caller's
                 // container and holds host numbers where numpy scalars were given.
                 py::list l;
                 for (py::handle h : items) l.append(host_value(h));
                 return JList(l);
             }),
             py::arg("items") = py::tuple())
        .def("size", [](const JList& l) { return py::len(l.items); })
        .def("isEmpty", [](const JList& l) { return py::len(l.items) == 0; })
        .def("get",
             [](const JList& l, long long i) -> py::object {
                 // Follows Java's bounds, so a negative index is refused here, whereas __getitem__
                 // hands the index to the Python list, where -1 means the last item.
                 const auto n = static_cast<long long>(py::len(l.items));
                 if (i < 0 || i >= n)
                     vb::raise(vb::exc_IndexError(),
                               "Index " + std::to_string(i) + " out of bounds for length " + std::to_string(n));
                 return l.items[static_cast<std::size_t>(i)];
             })
        .def("toString", [](const JList& l) { return list_text(l.items); })
        .def("__str__", [](const JList& l) { return list_text(l.items); })
        .def("__repr__", [](const JList& l) { return list_text(l.items); })
        .def("__len__", [](const JList& l) { return py::len(l.items); })
        .def("__getitem__", [](const JList& l, py::object i) { return l.items[i]; })
        .def("__iter__", [](const JList& l) { return l.items.attr("__iter__")(); })
        .def("__eq__",
             [](const JList& a, py::object b) -> py::object {
                 // NotImplemented lets Python ask the other operand and then fall back to
                 // identity, so comparing with a plain list yields False without an error.
                 if (!is_list(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                 return py::bool_(vb::eq(a.items, list_of(b).items));
             })
        .def("equals", [](const JList& a, py::object b) { return is_list(b) && vb::eq(a.items, list_of(b).items); })
        .attr("__hash__") = py::none();

    py::class_<JPair>(m, "Pair", "A pair of engine values.")
        .def(py::init([](py::object l, py::object r) { return JPair{l, r}; }), py::arg("left"), py::arg("right"))
        .def("left", [](const JPair& p) { return p.left; })
        .def("right", [](const JPair& p) { return p.right; })
        .def("toString", [](const JPair& p) { return "(" + text_of(p.left) + ", " + text_of(p.right) + ")"; })
        .def("__repr__", [](const JPair& p) { return "(" + text_of(p.left) + ", " + text_of(p.right) + ")"; });

    py::class_<JSeries>(m, "EngineSeries", "A series of the engine: integer time ticks and values.")
        .def(py::init([](py::object values, py::object ticks) {
                 // series_from may already have brought ticks along from another series; explicit
                 // ticks replace them only after all checks have passed.
                 JSeries s = series_from(values, "values");
                 if (!ticks.is_none()) {
                     vb::Int64Array t = vb::as_int64s(vb::import_attr("numpy", "asarray")(ticks, "int64"));
                     // One tick per value is the rule that other code relies on when it reads both
                     // vectors by the same index. Ticks 0, 5, 5 fail the next check, since equal
                     // neighbours count as not increasing.
                     if (t.ndim() != 1 || static_cast<std::size_t>(t.size()) != s.values.size())
                         vb::raise(vb::exc_ValueError(), "time ticks must be one-dimensional, one per value");
                     for (py::ssize_t i = 1; i < t.size(); ++i)
                         if (t.data()[i] <= t.data()[i - 1])
                             vb::raise(vb::exc_ValueError(), "time ticks must be strictly increasing");
                     s.ticks.assign(t.data(), t.data() + t.size());
                 }
                 return s;
             }),
             py::arg("values"), py::arg("time_ticks") = py::none())
        .def("size", [](const JSeries& s) { return s.values.size(); })
        .def("__len__", [](const JSeries& s) { return s.values.size(); })
        .def("getValues", [](const JSeries& s) { return vb::to_array(s.values.data(), s.values.size()); })
        .def("getTimeTicks",
             [](const JSeries& s) {
                 // The explicit int64 matters for a series without values, where numpy would
                 // otherwise make a float array from the empty list.
                 py::object a = vb::import_attr("numpy", "array")(py::cast(s.ticks), "int64");
                 return a;
             })
        .def("toString", [](const JSeries& s) {
            std::ostringstream o;
            o.imbue(std::locale::classic());
            o << "EngineSeries(size=" << s.values.size();
            // front() and back() are undefined on an empty vector, so a series without values
            // prints its size alone.
            if (!s.values.empty()) o << ", first tick=" << s.ticks.front() << ", last tick=" << s.ticks.back();
            o << ")";
            return o.str();
        });

    py::class_<JMultiSeries>(m, "EngineMultiSeries", "Several engine series under keys.")
        .def("size", [](const JMultiSeries& s) { return s.series.size(); })
        .def("keys", [](const JMultiSeries& s) { return make_list(py::list(s.keys)); })
        .def("get",
             [](const JMultiSeries& s, py::object key) -> py::object {
                 // Keys and series are matched by position and scanned in order, so the first
                 // equal key wins. The caller gets a copy of the series, or None when no key
                 // matches.
                 for (std::size_t i = 0; i < s.series.size(); ++i)
                     if (vb::eq(s.keys[i], key)) return make_series(*s.series[i]);
                 return py::none();
             })
        .def("toString", [](const JMultiSeries& s) { return "EngineMultiSeries(keys=" + list_text(s.keys) + ")"; });

    py::class_<JObservation>(m, "EngineObservation", "One observation of the engine: a time tick and a value.")
        .def(py::init([](long long tick, py::object value) { return JObservation{tick, std::move(value)}; }),
             py::arg("time_tick"), py::arg("value"))
        .def("getTimeTick", [](const JObservation& o) { return o.tick; })
        .def("getValue", [](const JObservation& o) { return o.value; })
        .def("toString", [](const JObservation& o) {
            return "TimeTick: " + std::to_string(o.tick) + " Value: " + text_of(o.value);
        });

    py::class_<JDuration>(m, "Duration", "java.time.Duration of the engine's stand-in platform.")
        .def("toMillis", [](const JDuration& d) { return d.millis; })
        .def("toString", [](const JDuration& d) { return "PT" + velmora::core::numeric::fixed_text(d.millis / 1000.0, 6) + "S"; });
    py::class_<JFormatter>(m, "DateTimeFormatter", "java.time.format.DateTimeFormatter of the stand-in platform.")
        .def("toString", [](const JFormatter& f) { return f.pattern; });
    // The bracketed XXX makes the offset optional in toString: the default value prints
    // 1970-01-01T00:00:00.000000, and the same value with offset 0 gains a final Z.
    py::class_<JDateTime>(m, "DateTime", "A date-time with an optional zone offset, of the stand-in platform.")
        .def("format", [](const JDateTime& t, const JFormatter& f) { return format_date_time(t, f.pattern); })
        .def("toString", [](const JDateTime& t) { return format_date_time(t, "yyyy-MM-dd'T'HH:mm:ss.SSSSSS[XXX]"); });
    py::class_<JTimeReference>(m, "TimeReference", "The engine's time reference system: granularity and start time.")
        .def("getGranularity", [](const JTimeReference& t) { return t.granularity; })
        .def("getStartTime", [](const JTimeReference& t) { return t.start; })
        .def("toString", [](const JTimeReference& t) {
            return "TRS(granularity=" + std::to_string(t.granularity.millis) +
                   "ms, start=" + format_date_time(t.start, "yyyy-MM-dd'T'HH:mm:ss.SSSSSS[XXX]") + ")";
        });

    // The stand-in java root: java.time.format.DateTimeFormatter.ofPattern, Duration.ofMillis.
    py::object java = java_standin_root();
    py::object time = child(java, "time");
    py::object fmt = child(time, "format");
    py::object formatter_ns = child(fmt, "DateTimeFormatter");
    formatter_ns.attr("ofPattern") = py::cpp_function([](const std::string& pattern) {
        JDateTime probe;
        // The trial date-time needs an offset, because without one a pattern with X outside
        // brackets would be refused here although it works for date-times that have an offset.
        probe.offset_seconds = 0;
        format_date_time(probe, pattern);  // refuses unknown letters now, as ofPattern does
        return JFormatter{pattern};
    });
    py::object duration_ns = child(time, "Duration");
    duration_ns.attr("ofMillis") = py::cpp_function([](long long ms) { return JDuration{ms}; });
}

}  // namespace velmora::context
