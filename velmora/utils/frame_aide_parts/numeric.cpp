// Numeric conversion of text columns and the missing-value check.
#include <cmath>
#include <cstdint>
#include <limits>

#include "bind/datetimes.hpp"
#include "bind/gap_markers.hpp"
#include "common.hpp"
#include "core/frame/text_scan.hpp"
#include "core/numeric/npexact.hpp"

namespace velmora::frame_aide {

namespace cf = velmora::core::frame;
namespace cn = velmora::core::numeric;

namespace {

// Quote pass of one cell: its string form without surrounding double quotes.
py::object quote_pass(py::handle cell) { return vb::str_of(cell).attr("strip")(py::str("\"")); }

// Number pass of one text: empty is NaN, anything else what float() makes of it.
py::object number_pass(py::handle text) {
    if (vb::eq(text, py::str(""))) return py::float_(std::numeric_limits<double>::quiet_NaN());
    return vb::float_of(text);
}

// `fn` applied to every cell of `column` (a Series, or the frame of a repeated label), column
// by column and top to bottom as pandas' map goes, into a like-shaped pandas object of
// `dtype`.  pandas' map would infer the result's type instead: pandas 3 makes text a str
// column, which cannot hold every Python string (a lone surrogate fails before float() is
// asked), and numbers mapped from arrow-backed text come out arrow-backed.
py::object map_cells(py::object column, py::handle fn, const char* dtype) {
    py::object pd = global("pd");
    py::object np = global("np");
    const bool frame = py::isinstance(column, pd.attr("DataFrame"));
    py::list cells = column.attr("to_numpy")(py::arg("dtype") = py::str("object")).attr("tolist")();
    const std::size_t rows = cells.size();
    const std::size_t width = frame ? static_cast<std::size_t>(py::len(column.attr("columns"))) : 1;
    py::object out = np.attr("empty")(frame ? py::object(py::make_tuple(rows, width)) : py::object(py::int_(rows)),
                                      py::arg("dtype") = py::str("object"));
    for (std::size_t j = 0; j < width; ++j)
        for (std::size_t i = 0; i < rows; ++i) {
            py::object cell = frame ? py::object(py::list(cells[i])[j]) : py::object(cells[i]);
            py::object key = frame ? py::object(py::make_tuple(i, j)) : py::object(py::int_(i));
            out[key] = fn(cell);
        }
    py::str type(dtype);
    if (frame)
        return pd.attr("DataFrame")(out, py::arg("index") = column.attr("index"),
                                    py::arg("columns") = column.attr("columns"), py::arg("dtype") = type);
    return pd.attr("Series")(out, py::arg("index") = column.attr("index"), py::arg("name") = column.attr("name"),
                             py::arg("dtype") = type);
}

// The column mapped cell by cell through both passes, each written back at once, as
// pandas' Series.map does it: a failing number pass leaves the quote pass in the frame.
// A categorical column is mapped by pandas, category by category, and stays categorical.
void convert_by_map(py::object df, py::object col_name, bool categorical) {
    static PyObject* quote_fn = py::cpp_function(&quote_pass).release().ptr();
    static PyObject* number_fn = py::cpp_function(&number_pass).release().ptr();
    if (categorical) {
        df[col_name] = df[col_name].attr("map")(py::handle(quote_fn));
        df[col_name] = df[col_name].attr("map")(py::handle(number_fn));
        return;
    }
    df[col_name] = map_cells(df[col_name], py::handle(quote_fn), "object");
    df[col_name] = map_cells(df[col_name], py::handle(number_fn), "float64");
}

// Both passes natively over an object column; false when some cell needs the general
// float() (words, blanks, underscores, non-ASCII digits) and that fails, so that the
// mapped path can reproduce the frame's state and the error text.
bool convert_natively(py::object df, py::object col_name, py::object column) {
    py::array values = py::reinterpret_borrow<py::array>(column.attr("to_numpy")(py::arg("dtype") = py::str("object")));
    const py::ssize_t n = values.size();
    py::array_t<double> out(n);
    double* dst = out.mutable_data();
    auto* cells = static_cast<PyObject* const*>(values.data());
    const py::ssize_t stride = values.strides(0) / static_cast<py::ssize_t>(sizeof(PyObject*));
    constexpr py::ssize_t kAhead = 8;  // cells are scattered objects: fetch ahead
    for (py::ssize_t i = 0; i < n; ++i) {
        if (i + kAhead < n) {
            const char* ahead = reinterpret_cast<const char*>(cells[(i + kAhead) * stride]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        PyObject* cell = cells[i * stride];
        py::object text = PyUnicode_CheckExact(cell) ? py::reinterpret_borrow<py::object>(cell) : vb::str_of(cell);
        Py_ssize_t len = 0;
        const char* s = PyUnicode_AsUTF8AndSize(text.ptr(), &len);
        if (s == nullptr) {  // not encodable (lone surrogates): let float() judge it
            PyErr_Clear();
            return false;
        }
        const char* begin = s;
        const char* end = s + len;
        cf::strip_double_quotes(begin, end);
        if (begin == end) {
            dst[i] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        if (cf::parse_plain_decimal(begin, end, dst[i])) continue;
        py::object stripped =
            py::reinterpret_steal<py::object>(PyUnicode_FromStringAndSize(begin, static_cast<Py_ssize_t>(end - begin)));
        if (!stripped) throw py::error_already_set();
        PyObject* number = PyFloat_FromString(stripped.ptr());
        if (number == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
            PyErr_Clear();
            return false;
        }
        dst[i] = PyFloat_AS_DOUBLE(number);
        Py_DECREF(number);
    }
    df[col_name] = global("pd").attr("Series")(out, py::arg("index") = column.attr("index"));
    return true;
}


// Whether every column of `col_val` (a Series, or the frame of a repeated label) is boolean.
bool is_bool_column(py::handle col_val) {
    py::object is_bool = global("pd").attr("api").attr("types").attr("is_bool_dtype");
    if (!py::isinstance(col_val, global("pd").attr("DataFrame"))) return vb::truth(is_bool(col_val.attr("dtype")));
    for (py::handle dtype : col_val.attr("dtypes"))
        if (!vb::truth(is_bool(dtype))) return false;
    return true;
}

// Whether a count of missing cells summed along axis 0 is above 0: one number for a
// column, one for each column of a repeated label (a Series), any of them.
bool counts_any(py::handle counts) {
    return vb::truth(global("np").attr("any")(global("np").attr("greater")(counts, 0)));
}

// Whether `marker` is a NaN of any type (Python's float('nan'), numpy's scalars of every
// width): each compares unequal to every cell, so it stands for the NaN test.
bool is_nan_marker(py::handle marker) {
    double d = 0.0;
    return vb::try_real(marker, d) && std::isnan(d);
}

// The marker to compare with `col_val` (a Series, or the frame of a repeated label): a
// number at the width of a float32 (or float16) column, as such a column holds it (an
// np.float64 -999.9 is -999.900024 there); false when the column cannot hold it.  Other
// markers and columns keep the marker as given.
bool marker_for(py::handle col_val, py::handle marker, py::object& out) {
    py::object given = py::reinterpret_borrow<py::object>(marker);
    out = given;
    double m = 0.0;
    if (!vb::try_real(marker, m) || !PyFloat_Check(marker.ptr())) return true;
    py::object dtype = py::none();
    if (py::isinstance(col_val, global("pd").attr("DataFrame"))) {
        // a repeated label: one width for all its columns, else each column as it is
        py::list widths;
        for (py::handle dt : col_val.attr("dtypes")) widths.append(py::float_(vb::marker_at_width(m, dt)));
        for (py::handle w : widths)
            if (!vb::eq(w, widths[0])) return true;
        if (py::len(widths) == 0) return true;
        dtype = col_val.attr("dtypes").attr("iloc")[py::int_(0)];
    } else {
        dtype = col_val.attr("dtype");
    }
    const double at = vb::marker_at_width(m, dtype);
    if (std::isnan(at)) return false;
    if (at != m) out = py::float_(at);
    return true;
}

// Whether a column that is no float64 array holds a missing value, by numpy's isnan where it
// reads the column.  A column of another kind that can hold one (pandas' own or pyarrow
// booleans, text with pd.NA or None, objects holding pd.NA, categories) is read by pandas'
// isna: every missing value is one, whatever marks it.  Text or other objects without a
// missing value keep isnan's own TypeError; a boolean column without one holds none.
bool holds_missing_value(py::handle col_val) {
    py::object np = global("np");
    try {
        return counts_any(np.attr("isnan")(col_val).attr("sum")(py::arg("axis") = 0));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        py::object pd = global("pd");
        bool any = false;
        try {
            any = vb::truth(pd.attr("isna")(col_val).attr("any")(py::arg("axis") = py::none()));
        } catch (py::error_already_set& inner) {
            if (!inner.matches(PyExc_Exception)) throw;
        }
        if (any) return true;
        if (is_bool_column(col_val)) return false;
        throw;
    }
}

// Whether `col_val` (a Series, or the frame of a repeated label, each of its columns in
// turn) holds a missing value, by numpy's isnan where it reads the column.
bool holds_nan(py::object col_val) {
    if (py::isinstance(col_val, global("pd").attr("DataFrame"))) {
        const long long cols = vb::to_index(col_val.attr("shape")[py::int_(1)]);
        for (long long k = 0; k < cols; ++k)
            if (holds_nan(col_val.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), k)]))
                return true;
        return false;
    }
    py::object values = col_val.attr("values");
    // pandas' nullable and pyarrow number columns, read as numpy reads them: their
    // missing value (pd.NA, a pyarrow null) becomes the NaN it stands for, which
    // numpy.isnan over the column itself would pass over.
    if (!py::isinstance<py::array>(values) &&
        py::bool_(global("pd").attr("api").attr("types").attr("is_numeric_dtype")(values.attr("dtype"))))
        values = vb::as_doubles(col_val);
    if (py::isinstance<py::array>(values) &&
        py::reinterpret_borrow<py::array>(values).dtype().equal(py::dtype::of<double>())) {
        auto x = vb::as_doubles(values);
        return cn::has_nan(x.data(), static_cast<std::size_t>(x.size()));
    }
    return holds_missing_value(col_val);
}

}  // namespace

py::object str2float(py::object /*self*/, py::object df, py::object col_idx, py::object col_role) {
    expect_list(col_idx, "col_idx");
    expect_str(col_role, "col_role");
    py::object is_string_dtype = global("pd").attr("api").attr("types").attr("is_string_dtype");

    for (py::handle i : py::iter(col_idx)) {
        py::object dtype = df.attr("dtypes").attr("iloc")[i];
        // A column of date-times would reach the model as numbers (text that is no number,
        // dates among it, is refused below as it is).
        if (vb::is_datetime_column(df.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), i)]))
            raise_message("VELMORA0073E",
                          py::make_tuple(col_role, df.attr("columns")[i],
                                         py::str("it holds dates, which would be modelled as numbers; give it as "
                                                 "the timestamp column, or leave it out")));
        if (!py::bool_(is_string_dtype(dtype))) continue;
        py::object col_name = df.attr("columns")[i];
        try {
            py::object column = df[col_name];
            // The native passes take text columns (object, or pandas' string types, whose
            // cells come out as the same objects) with a unique label; any other goes
            // through the mapped passes.
            const bool categorical = py::isinstance(dtype, global("pd").attr("CategoricalDtype"));
            const bool native = !categorical && py::bool_(df.attr("columns").attr("is_unique")) && py::len(column) > 0;
            if (!native || !convert_natively(df, col_name, column)) convert_by_map(df, col_name, categorical);
        } catch (py::error_already_set& ex) {
            if (!ex.matches(PyExc_Exception)) throw;
            py::object reason = vb::str_of(ex.value());
            raise_message("VELMORA0073E", py::make_tuple(col_role, col_name, reason));
        }
    }
    return df;
}

py::object check_missing(py::object /*self*/, py::object df, py::object col_idx, py::object missing_value) {
    expect_list(col_idx, "col_idx");
    py::object np = global("np");
    // numpy's NaN constant, read now, or any other NaN: a NaN compares unequal to every
    // cell, so the equality test would pass every missing value over.
    const bool nan_test = missing_value.is(np.attr("nan")) || is_nan_marker(missing_value);

    for (py::handle i : py::iter(col_idx)) {
        py::object col_name = df.attr("columns")[i];
        py::object col_val = df[col_name];
        bool missing = false;
        if (nan_test) {
            missing = holds_nan(col_val);
        } else {
            py::object marker;
            if (marker_for(col_val, missing_value, marker)) {
                py::object flags = vb::compare(col_val, marker, Py_EQ);
                missing = counts_any(flags.attr("sum")(py::arg("axis") = 0));
            }
        }
        if (missing) raise_message("VELMORA0091E", py::make_tuple(col_name));
    }
    return py::none();
}

}  // namespace velmora::frame_aide
