#include "bind/numpy.hpp"

#include <vector>

#include "bind/toolkit.hpp"

#include <cstring>
#include <string>

namespace velmora::bind {

namespace {

namespace pd = pybind11::detail;

// How numpy would misread a pandas frame or Series: not at all, a column of an extension
// dtype (not a numpy dtype) whose pd.NA it hands on as an object, or a frame of numbers
// with a bool column among them, which it reads as objects (True beside 1.5).
enum class PandasRead { as_numpy, extension, bools_among_numbers };

PandasRead pandas_read(py::handle obj) {
    if (py::isinstance<py::array>(obj)) return PandasRead::as_numpy;
    PyTypeObject* type = Py_TYPE(obj.ptr());
    const char* name = type->tp_name;
    if (std::strcmp(name, "DataFrame") != 0 && std::strcmp(name, "Series") != 0) return PandasRead::as_numpy;
    py::object module = bind::getattr(reinterpret_cast<PyObject*>(type), "__module__", py::none());
    if (!py::isinstance<py::str>(module) || module.cast<std::string>().rfind("pandas", 0) != 0)
        return PandasRead::as_numpy;
    py::object ndtype = import_attr("numpy", "dtype");
    if (std::strcmp(name, "Series") == 0)
        return py::isinstance(obj.attr("dtype"), ndtype) ? PandasRead::as_numpy : PandasRead::extension;
    bool extension = false, bools = false, numbers = true, others = false;
    for (py::handle dt : obj.attr("dtypes")) {
        extension = extension || !py::isinstance(dt, ndtype);
        const std::string kind = py::str(bind::getattr(dt, "kind", py::str("O"))).cast<std::string>();
        bools = bools || kind == "b";
        others = others || kind != "b";
        numbers = numbers && (kind == "b" || kind == "i" || kind == "u" || kind == "f");
    }
    if (bools && others && numbers) return PandasRead::bools_among_numbers;
    return extension ? PandasRead::extension : PandasRead::as_numpy;
}

// For a frame or Series of numbers whose columns include pandas' own dtypes (Int64,
// Float64, UInt8 ..., int64[pyarrow], double[pyarrow]): the numpy dtype numpy gives the same
// columns in numpy's dtypes (their common type), as float64 where a missing value must
// become NaN; null otherwise (texts, bools, dates, pandas' categories ...).
py::object numeric_read_dtype(py::handle obj, bool series) {
    py::object np = import("numpy");
    py::object ndtype = np.attr("dtype");
    py::list numpy_dtypes;
    auto add = [&](py::handle dt) {
        py::object as_numpy = py::isinstance(dt, ndtype) ? py::reinterpret_borrow<py::object>(dt)
                                                         : bind::getattr(dt, "numpy_dtype", py::none());
        if (!py::isinstance(as_numpy, ndtype)) return false;
        const char kind = py::reinterpret_borrow<py::dtype>(as_numpy).kind();
        if (kind != 'i' && kind != 'u' && kind != 'f') return false;
        numpy_dtypes.append(as_numpy);
        return true;
    };
    if (series) {
        if (!add(obj.attr("dtype"))) return py::object();
    } else {
        for (py::handle dt : obj.attr("dtypes"))
            if (!add(dt)) return py::object();
        if (py::len(numpy_dtypes) == 0) return py::object();
    }
    py::object common = np.attr("result_type")(*numpy_dtypes);
    if (py::reinterpret_borrow<py::dtype>(common).kind() == 'f') return common;
    py::object missing = obj.attr("isna")().attr("to_numpy")().attr("any")();
    return truth(missing) ? py::object(np.attr("dtype")("float64")) : common;
}

// `obj` as numpy reads it, except a pandas frame or Series holding a column of pandas' own
// dtypes (the nullable Float64, Int64, boolean ...): its values with pandas' missing value
// pd.NA read as NaN (numpy would hand pd.NA on as an object no number converts from); and
// a frame of numbers with bool columns among them (pd.read_csv makes a TRUE/FALSE column
// bool): float64, a bool 0 or 1, as scikit-learn reads it (numpy makes an object array that
// no NaN test reads).  Every reading of input values here (as_doubles, as_int64s,
// owned_array, as_matrix) goes through it.
py::object numpy_ready(py::handle obj) {
    if (!obj) return py::reinterpret_borrow<py::object>(obj);
    switch (pandas_read(obj)) {
        case PandasRead::as_numpy:
            return py::reinterpret_borrow<py::object>(obj);
        case PandasRead::extension: {
            // pandas' own na_value=NaN fails on a frame of integers without a missing value
            // ("cannot convert float NaN to integer") and makes objects of several columns:
            // numbers are read in the dtype numpy gives them.
            const bool series = std::strcmp(Py_TYPE(obj.ptr())->tp_name, "Series") == 0;
            py::object dtype = numeric_read_dtype(obj, series);
            if (!dtype) return obj.attr("to_numpy")(py::arg("na_value") = import_attr("numpy", "nan"));
            if (py::reinterpret_borrow<py::dtype>(dtype).kind() == 'f')
                return obj.attr("to_numpy")(py::arg("dtype") = dtype, py::arg("na_value") = import_attr("numpy", "nan"));
            return obj.attr("to_numpy")(py::arg("dtype") = dtype);
        }
        case PandasRead::bools_among_numbers:
            break;
    }
    return obj.attr("to_numpy")(py::arg("dtype") = import_attr("numpy", "float64"),
                                py::arg("na_value") = import_attr("numpy", "nan"));
}

// numpy.array(obj, dtype, copy only when needed) with `flags`, as array_t::ensure does,
// but keeping numpy's error: ensure clears it and leaves pybind11 raising a RuntimeError
// about an unset error indicator instead.
template <class Array>
Array from_any(py::handle given) {
    if (!given) raise(exc_ValueError(), "cannot convert a null object to an array");
    py::object obj = numpy_ready(given);
    PyObject* r = pd::npy_api::get().PyArray_FromAny_(
        obj.ptr(), py::dtype::of<typename Array::value_type>().release().ptr(), 0, 0,
        pd::npy_api::NPY_ARRAY_ENSUREARRAY_ | pd::npy_api::NPY_ARRAY_WRITEABLE_ | py::array::c_style |
            py::array::forcecast,
        nullptr);
    if (r == nullptr) {
        if (!PyErr_Occurred()) raise(exc_TypeError(), "the value could not be converted to a numeric array");
        throw py::error_already_set();
    }
    return py::reinterpret_steal<Array>(r);
}

PyTypeObject* float64_type = nullptr;  // numpy.float64, kept for the life of the process
bool float64_direct = false;           // laid out as a host float: filled directly

// numpy.float64 subclasses the host float with the same layout; such scalars are filled
// directly when that holds (checked once against numpy's own constructor), else made
// through the type.
void load_float64() {
    py::object f64 = import_attr("numpy", "float64");
    auto* type = reinterpret_cast<PyTypeObject*>(f64.ptr());
    bool direct = PyType_IsSubtype(type, &PyFloat_Type) &&
                  type->tp_basicsize == static_cast<Py_ssize_t>(sizeof(PyFloatObject)) && type->tp_itemsize == 0 &&
                  type->tp_alloc != nullptr;
    if (direct) {
        PyObject* o = type->tp_alloc(type, 0);
        if (o == nullptr) throw py::error_already_set();
        reinterpret_cast<PyFloatObject*>(o)->ob_fval = 1.25;
        py::object probe = py::reinterpret_steal<py::object>(o);
        py::object made = f64(1.25);
        direct = PyFloat_AsDouble(probe.ptr()) == 1.25 && probe.equal(made) &&
                 py::repr(probe).cast<std::string>() == py::repr(made).cast<std::string>();
    }
    float64_direct = direct;
    float64_type = type;
}

}  // namespace

// ---------------------------------------------------------------- input arrays

DoubleArray as_doubles(py::handle obj) {
    if (is_plain_vector(obj)) return py::reinterpret_borrow<DoubleArray>(obj);
    return from_any<DoubleArray>(obj);
}

Int64Array as_int64s(py::handle obj) { return from_any<Int64Array>(obj); }

py::array owned_array(py::handle obj, py::handle dtype) {
    if (!obj) raise(exc_ValueError(), "cannot convert a null object to an array");
    py::object asarray = import_attr("numpy", "asarray");
    py::object ready = numpy_ready(obj);
    py::object a = dtype ? asarray(ready, dtype) : asarray(ready);
    // New and ours alone: numpy made it for this call (it owns its values and no other
    // object, a Series or a view among them, holds a reference to it).  Anything else
    // (the caller's array, a view of a frame's block, a Series' values) is copied.
    const bool fresh = a.ptr() != obj.ptr() && a.ptr() != ready.ptr() && Py_REFCNT(a.ptr()) == 1 &&
                       (pd::array_proxy(a.ptr())->flags & pd::npy_api::NPY_ARRAY_OWNDATA_) != 0;
    if (!fresh) a = a.attr("copy")();
    return py::reinterpret_steal<py::array>(a.release());
}

DoubleArray owned_doubles(py::handle obj) {
    py::array a = owned_array(obj, py::dtype::of<double>());
    // a fresh array in another layout (Fortran order) is copied once more by the conversion
    return from_any<DoubleArray>(a);
}

py::object writeable(py::handle obj) {
    if (py::isinstance<py::array>(obj) && !py::reinterpret_borrow<py::array>(obj).writeable())
        return obj.attr("copy")();
    return py::reinterpret_borrow<py::object>(obj);
}

py::object as_matrix(py::handle obj) {
    py::object a = import_attr("numpy", "asarray")(numpy_ready(obj));
    if (pd::array_proxy(a.ptr())->nd == 1) return a.attr("reshape")(-1, 1);
    return a;
}

// ---------------------------------------------------------------- results

DoubleArray new_doubles(std::size_t n) { return DoubleArray(static_cast<py::ssize_t>(n)); }

DoubleArray new_double_matrix(std::size_t rows, std::size_t cols) {
    return DoubleArray(std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
}

DoubleArray to_array(const double* data, std::size_t n) {
    DoubleArray out = new_doubles(n);
    if (n > 0) std::memcpy(out.mutable_data(), data, n * sizeof(double));
    return out;
}

Int64Array to_int64s(const std::int64_t* data, std::size_t rows, long long cols) {
    std::size_t n = rows;
    Int64Array out;
    if (cols < 0) {
        out = Int64Array({static_cast<py::ssize_t>(rows)});
    } else {
        n = rows * static_cast<std::size_t>(cols);
        out = Int64Array({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
    }
    if (n > 0) std::memcpy(out.mutable_data(), data, n * sizeof(std::int64_t));
    return out;
}

py::array_t<double, py::array::f_style> to_fortran_matrix(const double* data, std::size_t rows, std::size_t cols) {
    py::array_t<double, py::array::f_style> out({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
    if (rows * cols > 0) std::memcpy(out.mutable_data(), data, rows * cols * sizeof(double));
    return out;
}

py::object np_float(double v) {
    if (float64_type == nullptr) load_float64();
    if (float64_direct) {
        PyObject* o = float64_type->tp_alloc(float64_type, 0);
        if (o == nullptr) throw py::error_already_set();
        reinterpret_cast<PyFloatObject*>(o)->ob_fval = v;
        return py::reinterpret_steal<py::object>(o);
    }
    py::object f = steal_result(PyFloat_FromDouble(v));
    return call(reinterpret_cast<PyObject*>(float64_type), f);
}

py::object host_float(double v) { return steal_result(PyFloat_FromDouble(v)); }

py::object host_int(long long v) { return steal_result(PyLong_FromLongLong(v)); }

}  // namespace velmora::bind
