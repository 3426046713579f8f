// Zero-crossing and periodogram periods, frequency inference and seasonal periods.
#include <cmath>
#include <string>
#include <vector>

#include "bind/choices.hpp"
#include "bind/datetimes.hpp"
#include "common.hpp"
#include "core/numeric/npexact.hpp"
#include "core/stats/crossings.hpp"

namespace velmora::period_probe {

namespace cn = velmora::core::numeric;
namespace cs = velmora::core::stats;

py::object find(py::object condition) {
    py::object np = vb::import("numpy");
    return np.attr("nonzero")(np.attr("ravel")(condition))[py::int_(0)];
}

py::object freq_zero_crossing(py::object sig) {
    vb::DoubleArray x = series_1d(sig, "sig");
    const std::size_t n = static_cast<std::size_t>(x.size());
    const double period = vb::without_gil(n, [&] {
        std::vector<double> s(n);
        cn::centre(x.data(), n, s.data());
        return cs::mean_crossing_period(s.data(), n);
    });
    return py::float_(period);
}

py::object frequency_spectrum(py::object sig, py::object fs) {
    vb::DoubleArray x = series_1d(sig, "sig");
    const std::size_t n = static_cast<std::size_t>(x.size());
    vb::DoubleArray s = vb::new_doubles(n);
    cn::centre(x.data(), n, s.mutable_data());
    py::object spectrum = this_module.get("signal").attr("periodogram")(s, fs, py::arg("window") = "hann",
                                                                        py::arg("scaling") = "spectrum");
    vb::DoubleArray freqs = vb::as_doubles(spectrum[py::int_(0)]);
    vb::DoubleArray power = vb::as_doubles(spectrum[py::int_(1)]);
    const std::size_t bins = static_cast<std::size_t>(power.size());
    if (bins < 2 || freqs.size() < 2) return py::none();
    // A spectrum with NaN or infinite power (a series holding NaN or inf) has no
    // strongest bins: report no period rather than whichever bin sorts second.
    for (std::size_t i = 0; i < bins; ++i)
        if (!std::isfinite(power.data()[i])) return py::float_(cn::kNaN);
    // Equal powers keep numpy's default argsort order, reversed.
    py::object np = vb::import("numpy");
    py::object order = np.attr("argsort")(np.attr("abs")(power));
    const std::size_t k = order[py::int_(static_cast<py::ssize_t>(bins) - 2)].cast<std::size_t>();
    double f = freqs.data()[k];
    if (f == 0.0) f = freqs.data()[1];
    return py::float_(1.0 / f);
}

namespace {

// Element i of a sequence by position (a pandas series by its labels would not do).
py::object at_position(py::handle ts, long long i) {
    py::object by = vb::hasattr(ts, "iloc") ? py::object(ts.attr("iloc")) : py::reinterpret_borrow<py::object>(ts);
    return by[py::int_(i)];
}

}  // namespace

// Time values as the frequency inference takes them: at least two, and numbers only when
// they increase (numbers that do not are a series' values, not its time axis).
void check_time_values(py::handle ts, const char* who) {
    const Py_ssize_t n = PyObject_Length(ts.ptr());
    if (n < 0) {
        vb::clear_failure();
        vb::raise(vb::exc_TypeError(), std::string(who) + " takes a sequence of time values (dates, timestamps, date "
                                                             "texts or increasing numbers), got " +
                                           vb::class_name(ts));
    }
    if (n < 2)
        vb::raise(vb::exc_ValueError(), std::string(who) + " needs at least 2 time values to infer a sampling "
                                                              "frequency, got " +
                                            std::to_string(n));
    py::object a = vb::import("numpy").attr("asarray")(ts);
    const std::string kind = py::str(a.attr("dtype").attr("kind")).cast<std::string>();
    if (kind != "i" && kind != "u" && kind != "f") return;
    if (a.attr("ndim").cast<int>() != 1) return;
    vb::DoubleArray t = vb::as_doubles(a);
    for (py::ssize_t i = 1; i < t.size(); ++i) {
        if (!(t.data()[i] > t.data()[i - 1]))
            vb::raise(vb::exc_ValueError(),
                      std::string(who) + " takes time values (dates, timestamps, date texts, or numbers that "
                                         "increase, such as years 2001.0, 2001.25, ...), but these numbers do not "
                                         "increase (position " +
                          std::to_string(i - 1) + ": " + vb::str_of(at_position(ts, i - 1)).cast<std::string>() +
                          ", position " + std::to_string(i) + ": " +
                          vb::str_of(at_position(ts, i)).cast<std::string>() +
                          "): pass the time column, not the series' values");
    }
}

py::object get_frequency(py::object ts) {
    check_time_values(ts, "get_frequency");
    try {
        py::list values(ts);
        py::object date_type = vb::import_attr("datetime", "date");
        if (!py::isinstance(values[py::int_(0)], date_type))
            values = py::list(vb::to_datetime(values));
        py::object head = values.size() > 10 ? py::object(values[py::slice(0, 10, 1)]) : py::object(values);
        py::object freq;
        {
            // pandas 3 warns that infer_freq is to give an offset instead of its name (an
            // error where warnings are, and read as no frequency): the name is returned here
            // from either.
            py::object warnings = vb::import("warnings");
            vb::Within quiet(warnings.attr("catch_warnings")());
            warnings.attr("filterwarnings")("ignore", py::arg("message") = "A future version of pandas will return");
            freq = vb::import_attr("pandas", "infer_freq")(head);
        }
        if (!freq.is_none()) return py::isinstance<py::str>(freq) ? freq : py::object(freq.attr("freqstr"));
    } catch (py::error_already_set& e) {
        // Inference failures of the ordinary kind fall through to the numeric steps.
        if (!e.matches(PyExc_Exception)) throw;
    }
    py::object second = at_position(ts, 1);
    py::object np = vb::import("numpy");
    if (py::isinstance(second, np.attr("float64")) || py::isinstance(second, np.attr("int64"))) {
        if (PyObject_Length(ts.ptr()) < 3)
            vb::raise(vb::exc_ValueError(),
                      "get_frequency needs at least 3 numeric time values to read their step, got 2");
        py::object third = at_position(ts, 2);
        py::object step = vb::steal_result(PyNumber_Subtract(third.ptr(), second.ptr()));
        py::object count;
        if (vb::eq(step, py::float_(0.0))) {
            count = py::int_(1);
        } else {
            count = vb::steal_result(PyNumber_TrueDivide(py::int_(1).ptr(), step.ptr()));
        }
        py::object rounded = vb::import("builtins").attr("round")(count);
        if (vb::eq(rounded, py::int_(1))) return py::str("A");
        if (vb::eq(rounded, py::int_(4))) return py::str("Q");
        if (vb::eq(rounded, py::int_(12))) return py::str("M");
        if (vb::eq(rounded, py::int_(52))) return py::str("W");
        if (vb::eq(rounded, py::int_(7))) return py::str("W");
        if (vb::eq(rounded, py::int_(365))) return py::str("D");
        return py::str("A");
    }
    return py::str("A");
}

namespace {

// The row of the seasonal-period table that a frequency name selects.  The table is
// keyed by the first letter of the older offset aliases; the names newer pandas gives
// for hourly, minutely and secondly data ("h", "min", "s") select the same rows as
// "H", "T" and "S", so such data keeps its seasonal periods.  Month, quarter and year
// aliases ("ME", "QE-DEC", "YE-DEC") already begin with a letter of their row or fall,
// like the older yearly alias, to [1].
char frequency_letter(py::handle name) {
    py::str text(name);
    const std::string s = text.cast<std::string>();
    if (s == "h") return 'H';
    if (s == "min") return 'T';
    if (s == "s") return 'S';
    // name[0] of the alias: an empty name fails as indexing it would.
    py::object first = py::reinterpret_borrow<py::object>(name)[py::int_(0)];
    const std::string c = py::str(first).cast<std::string>();
    return c.size() == 1 ? c[0] : '\0';
}

py::list kept(const std::vector<long long>& periods, long long n) {
    py::list out;
    for (long long p : periods)
        if (n >= 2 * p) out.append(py::int_(p));
    return out;
}

}  // namespace

py::object recommend_seasonal_period(py::object ts) {
    check_time_values(ts, "recommend_seasonal_period");
    const Py_ssize_t len = PyObject_Length(ts.ptr());
    if (len < 0) throw py::error_already_set();
    const long long n = static_cast<long long>(len);
    const char letter = frequency_letter(this_module.get("get_frequency")(ts));
    py::list out;
    switch (letter) {
        case 'A': out.append(py::int_(1)); return std::move(out);
        case 'Q':
            if (n > 15) {
                out.append(py::int_(4));
                out.append(py::int_(1));
            }
            return std::move(out);
        case 'M':
            if (n > 59) {
                out.append(py::int_(12));
                out.append(py::int_(1));
            }
            return std::move(out);
        case 'W': return kept({54, 4, 1}, n);
        case 'D': return kept({365, 30, 7, 1}, n);
        case 'H': return kept({8766, 730, 168, 24, 1}, n);
        case 'T': return kept({525960, 43800, 10080, 1440, 60, 1}, n);
        case 'S': return kept({31557600, 2628000, 604800, 86400, 3600, 60}, n);
        default: out.append(py::int_(1)); return std::move(out);
    }
}

}  // namespace velmora::period_probe
