#include <climits>
#include <cstring>

#include "common.hpp"

namespace velmora::period_probe {

vb::ModuleRef self;

bool truthy(py::handle value) {
    const int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

py::object compare(py::handle a, py::handle b, int op) {
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

std::int64_t as_index(py::handle value) {
    PyObject* idx = PyNumber_Index(value.ptr());
    if (idx == nullptr) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(idx, &overflow);
    Py_DECREF(idx);
    if (overflow > 0) return LLONG_MAX;
    if (overflow < 0) return LLONG_MIN;
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

double as_real(py::handle value) {
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

vb::DoubleArray series_1d(py::handle values, const char* what) {
    vb::DoubleArray a = vb::as_doubles(values);
    if (a.ndim() == 1) return a;
    if (a.ndim() == 2 && a.shape(1) == 1) return vb::as_doubles(a.attr("ravel")());
    vb::raise(vb::exc_ValueError(), std::string(what) + " must be a one-dimensional series, got an array of shape " +
                                        py::str(a.attr("shape")).cast<std::string>());
}

py::array_t<double> to_array(const double* data, std::size_t n) {
    py::array_t<double> out(static_cast<py::ssize_t>(n));
    if (n > 0) std::memcpy(out.mutable_data(), data, n * sizeof(double));
    return out;
}

py::array_t<double> to_array_2d_fortran(const double* data, std::size_t rows, std::size_t cols) {
    py::array_t<double, py::array::f_style> out({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
    if (rows * cols > 0) std::memcpy(out.mutable_data(), data, rows * cols * sizeof(double));
    return out;
}

}  // namespace velmora::period_probe
