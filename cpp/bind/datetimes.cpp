#include "bind/datetimes.hpp"

#include <string>

#include "bind/row_names.hpp"
#include "bind/toolkit.hpp"
#include "bind/within.hpp"

namespace velmora::bind {

namespace py = pybind11;

namespace {

bool is_missing(py::handle v) {
    if (v.is_none()) return true;
    double x = 0.0;
    if (try_real(v, x)) return x != x;
    return v.is(import_attr("pandas", "NaT")) || v.is(import_attr("pandas", "NA"));
}

// Text that float() refuses and pandas.to_datetime reads.
bool date_text(py::handle v) {
    if (text_reads_as_number(v)) return false;
    // A date has a day, a month and a year: three groups of digits ("2024-01-05",
    // "05/01/2024 10:00"), or two and a month's name ("Jan 5 2024").  Text such as "1,5" (a
    // decimal comma) or "40-" is no date, though a lenient parser reads one.
    const std::string text = str_of(v).cast<std::string>();
    int groups = 0, letters = 0, run = 0;
    bool in_digits = false;
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        if (digit && !in_digits) ++groups;
        in_digits = digit;
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        run = letter ? run + 1 : 0;
        if (run >= 3) letters = run;
    }
    if (groups < 3 && !(groups >= 2 && letters >= 3)) return false;
    py::object warnings = import("warnings");
    Within quiet(warnings.attr("catch_warnings")());
    warnings.attr("simplefilter")("ignore");
    try {
        to_datetime(v);
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

bool datetime_value(py::handle v) {
    if (py::isinstance(v, import_attr("datetime", "datetime")) || py::isinstance(v, import_attr("datetime", "date")) ||
        py::isinstance(v, import_attr("numpy", "datetime64")))
        return true;
    if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr())) return date_text(v);
    return false;
}

}  // namespace

bool holds_datetimes(py::handle column) {
    py::object dtype = bind::getattr(column, "dtype", py::none());
    if (!dtype.is_none()) {
        if (is_datetime_column(column)) return true;
        py::object kind = bind::getattr(dtype, "kind", py::none());
        if (!kind.is_none()) {
            const std::string k = py::str(kind).cast<std::string>();
            if (k == "M") return true;
            if (k != "O" && k != "U" && k != "S") return false;
        }
    }
    for (py::handle v : iter_of(column)) {
        if (is_missing(v)) continue;
        return datetime_value(v);
    }
    return false;
}

long long first_dated_column(py::handle X, py::handle positions, long long skip) {
    py::object pd_frame = import_attr("pandas", "DataFrame");
    py::object table = py::reinterpret_borrow<py::object>(X);
    if (!X.is_none() && py::isinstance(X, import_attr("numpy", "ndarray"))) {
        const std::string k = py::str(X.attr("dtype").attr("kind")).cast<std::string>();
        if (k != "M" && k != "O" && k != "U" && k != "S") return -1;  // numbers: no dates in any column
    }
    const bool frame = py::isinstance(X, pd_frame);
    if (!frame) {
        if (X.is_none() || !bind::hasattr(X, "__len__")) return -1;
        // a Series or an array of one dimension holds no columns: not worth a copy as objects
        long long ndim = 0;
        if (bind::hasattr(X, "ndim") && try_index(X.attr("ndim"), ndim) && ndim != 2) return -1;
        try {
            if (!py::isinstance(X, import_attr("numpy", "ndarray"))) {
                // Rows of mixed values (numbers beside dates) as objects, each kept as given.
                Within quiet(import("warnings").attr("catch_warnings")());
                import("warnings").attr("simplefilter")("ignore");
                table = import("numpy").attr("array")(X, py::arg("dtype") = "object");
            }
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            return -1;
        }
        if (to_index(table.attr("ndim")) != 2) return -1;
    }
    const long long width =
        frame ? static_cast<long long>(py::len(X.attr("columns"))) : to_index(table.attr("shape")[py::int_(1)]);
    py::object all = py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr));
    py::object tested = py::reinterpret_borrow<py::object>(positions);
    if (positions.is_none()) {
        py::list every;
        for (long long c = 0; c < width; ++c)
            if (c != skip) every.append(c);
        tested = every;
    }
    for (py::handle p : iter_of(tested)) {
        long long c = 0;
        if (!try_index(p, c)) continue;
        if (c < 0) c += width;
        if (c < 0 || c >= width) continue;
        py::object column =
            frame ? py::object(X.attr("iloc")[py::make_tuple(all, c)]) : py::object(table[py::make_tuple(all, c)]);
        if (holds_datetimes(column)) return c;
    }
    return -1;
}

void refuse_dated_column(py::handle X, long long position, const std::string& who, const std::string& how) {
    raise(exc_ValueError(),
          column_name(X, position) + " holds dates, which " + who +
              " would model as numbers (milliseconds since 1970): " +
              (how.empty() ? "leave it out of the columns modelled"
                           : "give it as the time column, " + how + ", or leave it out of the columns modelled"));
}

}  // namespace velmora::bind
