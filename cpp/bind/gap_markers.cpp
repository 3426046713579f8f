#include "bind/gap_markers.hpp"

#include <cmath>

#include "core/numeric/float32_range.hpp"

#include "bind/row_names.hpp"
#include "bind/toolkit.hpp"

namespace velmora::bind {

bool marker_is_number(py::handle marker) {
    if (marker.is_none()) return true;
    double d = 0.0;
    // numpy's scalars of every width (float32, uint8, bool_) among them, as numpy compares them
    if (try_real(marker, d)) return true;
    return py::isinstance(marker, import_attr("numbers", "Number"));
}

double marker_at_width(double marker, py::handle dtype) {
    if (dtype.is_none() || std::isnan(marker)) return marker;
    py::object np = import("numpy");
    py::object as_numpy = bind::getattr(dtype, "numpy_dtype", py::none());  // pandas' Float32, pyarrow's float
    py::object dt;
    try {
        dt = np.attr("dtype")(as_numpy.is_none() ? py::reinterpret_borrow<py::object>(dtype) : as_numpy);
    } catch (py::error_already_set& e) {
        if (is_stop(e)) throw;
        return marker;  // no numpy dtype (a category column): its cells are read as they are
    }
    if (py::str(dt.attr("kind")).cast<std::string>() != "f") return marker;
    const long long width = to_index(dt.attr("itemsize"));
    if (width == 4) {
        if (std::isfinite(marker) && !core::numeric::within_float32(marker)) return NAN;
        return static_cast<double>(static_cast<float>(marker));
    }
    if (width == 2) {
        if (std::isfinite(marker) && std::fabs(marker) > 65504.0) return NAN;  // float16's largest
        return py::float_(np.attr("float16")(marker)).cast<double>();
    }
    return marker;
}

bool marker_values_as_gaps(DoubleArray& values, py::handle X, const std::vector<long long>& columns,
                           py::handle marker) {
    py::object np = import("numpy");
    double m = 0.0;
    if (!try_real(marker, m)) {
        py::object hit = np.attr("equal")(values, marker);
        if (!truth(hit.attr("any")())) return false;
        values.attr("__setitem__")(hit, np.attr("nan"));
        return true;
    }
    if (std::isnan(m)) return false;
    DoubleArray& a = values;
    if (a.ndim() != 2 || a.shape(1) != static_cast<py::ssize_t>(columns.size()))
        raise(exc_ValueError(), "marker_values_as_gaps: the values must be one column for each of the columns");
    // the dtype of each column of X: a frame's own, else the array's for every column
    py::object pd_frame = import_attr("pandas", "DataFrame"), pd_series = import_attr("pandas", "Series");
    py::object dtypes = py::none(), common = py::none();
    if (py::isinstance(X, pd_frame)) {
        dtypes = X.attr("dtypes");
    } else if (py::isinstance(X, pd_series)) {
        common = X.attr("dtype");
    } else if (bind::hasattr(X, "dtype")) {
        common = X.attr("dtype");
    }
    const auto rows = static_cast<std::size_t>(a.shape(0)), cols = columns.size();
    double* d = a.mutable_data();
    bool any = false;
    for (std::size_t k = 0; k < cols; ++k) {
        py::object dtype = dtypes.is_none() ? common : py::object(dtypes.attr("iloc")[py::int_(columns[k])]);
        const double at = marker_at_width(m, dtype);
        if (std::isnan(at)) continue;
        for (std::size_t r = 0; r < rows; ++r)
            if (d[r * cols + k] == at) {
                d[r * cols + k] = NAN;
                any = true;
            }
    }
    return any;
}

namespace {

// A narrow float column (or array) of X as float64 with its cells equal to the marker at
// its width made the marker itself; None when it holds no such cell or is no narrow float.
py::object widened_column(py::handle column, py::handle dtype, double marker) {
    const double at = marker_at_width(marker, dtype);
    if (std::isnan(at) || at == marker) return py::none();
    py::object np = import("numpy");
    // a new array in either case (pandas' missing values NaN)
    py::object wide = bind::hasattr(column, "to_numpy")
                          ? column.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = np.attr("nan"))
                          : np.attr("array")(column, py::arg("dtype") = "float64");
    py::object hit = np.attr("equal")(wide, at);
    if (!truth(hit.attr("any")())) return py::none();
    wide.attr("__setitem__")(hit, marker);
    return wide;
}

}  // namespace

py::object marker_cells_widened(py::handle X, py::handle marker) {
    py::object given = py::reinterpret_borrow<py::object>(X);
    double m = 0.0;
    if (!try_real(marker, m) || std::isnan(m)) return given;
    py::object pd = import("pandas"), np = import("numpy");
    if (py::isinstance(X, pd.attr("DataFrame"))) {
        py::object out = py::none();
        const long long cols = to_index(X.attr("shape")[py::int_(1)]);
        for (long long j = 0; j < cols; ++j) {
            py::object column = X.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
            py::object wide = widened_column(column, column.attr("dtype"), m);
            if (wide.is_none()) continue;
            if (out.is_none()) out = X.attr("copy")();
            out.attr("isetitem")(j, pd.attr("Series")(wide, py::arg("index") = X.attr("index")));
        }
        return out.is_none() ? given : out;
    }
    if (py::isinstance(X, pd.attr("Series"))) {
        py::object wide = widened_column(X, X.attr("dtype"), m);
        if (wide.is_none()) return given;
        return pd.attr("Series")(wide, py::arg("index") = X.attr("index"), py::arg("name") = X.attr("name"));
    }
    if (!py::isinstance(X, np.attr("ndarray"))) return given;  // lists are read as float64
    py::object wide = widened_column(X, X.attr("dtype"), m);
    return wide.is_none() ? given : wide;
}

namespace {

// Whether `cell` equals `marker`; a comparison that fails (or gives no truth value) is
// no match.
bool equals_marker(py::handle cell, py::handle marker) {
    const int hit = PyObject_RichCompareBool(cell.ptr(), marker.ptr(), Py_EQ);
    if (hit < 0) {
        clear_failure();  // a stop (Ctrl-C) goes on
        return false;
    }
    return hit == 1;
}

// Whether a pandas column (Series) may hold cells that are no number.  A category column
// is left as it is, for refuse_category_columns to name.
bool may_hold_text(py::handle column) {
    if (py::isinstance(column.attr("dtype"), import_attr("pandas", "CategoricalDtype"))) return false;
    const std::string kind = py::str(column.attr("dtype").attr("kind")).cast<std::string>();
    return kind == "O" || kind == "U" || kind == "S" ||
           truth(import_attr("pandas.api.types", "is_string_dtype")(column));
}

// The column (a Series) with its marker cells NaN, or None when it has none.
py::object column_without_marker(py::handle column, py::handle marker) {
    if (!may_hold_text(column)) return py::none();
    py::list one;
    one.append(marker);
    py::object hit = column.attr("isin")(one);
    if (!truth(hit.attr("any")())) return py::none();
    // as objects first: a text dtype would make NaN a text "nan"
    return column.attr("astype")("object").attr("mask")(hit, import_attr("numpy", "nan"));
}

}  // namespace

py::object marker_cells_as_gaps(py::handle X, py::handle marker) {
    py::object given = py::reinterpret_borrow<py::object>(X);
    if (marker_is_number(marker)) return given;
    py::object pd = import("pandas");
    if (py::isinstance(X, pd.attr("Series"))) {
        py::object out = column_without_marker(X, marker);
        return out.is_none() ? given : out;
    }
    if (py::isinstance(X, pd.attr("DataFrame"))) {
        py::object out = py::none();
        const long long cols = to_index(X.attr("shape")[py::int_(1)]);
        for (long long j = 0; j < cols; ++j) {
            py::object column = X.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
            py::object cleaned = column_without_marker(column, marker);
            if (cleaned.is_none()) continue;
            if (out.is_none()) out = X.attr("copy")();
            out.attr("isetitem")(j, cleaned);
        }
        return out.is_none() ? given : out;
    }
    py::object np = import("numpy");
    py::object arr;
    try {
        arr = np.attr("asarray")(X);
    } catch (py::error_already_set& e) {
        if (is_stop(e)) throw;
        return given;  // the imputer's own reading says what is wrong with X
    }
    const std::string kind = py::str(arr.attr("dtype").attr("kind")).cast<std::string>();
    if (kind != "O" && kind != "U" && kind != "S") return given;
    py::object cells = np.attr("array")(arr, py::arg("dtype") = "object");  // our own copy
    py::object flat = cells.attr("reshape")(-1);  // a view of the copy
    const py::ssize_t n = static_cast<py::ssize_t>(py::len(flat));
    py::object nan = np.attr("nan");
    bool any = false;
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object cell = flat[py::int_(i)];
        if (equals_marker(cell, marker)) {
            flat[py::int_(i)] = nan;
            any = true;
        }
    }
    return any ? cells : given;
}

void refuse_category_columns(py::handle X, const std::string& who, long long skip) {
    py::object pd = import("pandas");
    const auto category = [&](py::handle column) {
        return py::isinstance(column.attr("dtype"), pd.attr("CategoricalDtype"));
    };
    long long found = -1;
    std::string name;
    if (py::isinstance(X, pd.attr("Series"))) {
        if (!category(X)) return;
        name = X.attr("name").is_none() ? std::string("X") : "column " + py::repr(X.attr("name")).cast<std::string>();
    } else if (py::isinstance(X, pd.attr("DataFrame"))) {
        py::object dtypes = X.attr("dtypes");
        const long long cols = to_index(X.attr("shape")[py::int_(1)]);
        for (long long j = 0; j < cols && found < 0; ++j)
            if (j != skip && py::isinstance(dtypes.attr("iloc")[py::int_(j)], pd.attr("CategoricalDtype"))) found = j;
        if (found < 0) return;
        name = column_name(X, found);
    } else {
        return;
    }
    raise(exc_ValueError(), who + ": " + name +
                                " is a category column: " + who +
                                " fills numbers, and its fills would be no category of it (such as 2.5 between 2 "
                                "and 3, or a default of 0); "
                                "fill it with its own categories (for example scikit-learn's "
                                "SimpleImputer(strategy=\"most_frequent\")), or leave it out of X");
}

}  // namespace velmora::bind
