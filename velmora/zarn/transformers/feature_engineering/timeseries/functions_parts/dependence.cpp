// Dependence, spectral, entropy, complexity and stationarity features of the feature
// module: autocorrelation family, Fourier and cosine coefficients, spectral moments and
// entropies, Haar band statistics, lag products, permutation/SVD/approximate entropy,
// fractal dimensions, Friedrich and Langevin fits, augmented Dickey-Fuller figures.
#include "dependence_common.hpp"
#include "families.hpp"


namespace velmora::features_module {

namespace dependence {

BoundName::BoundName(py::module_& m, const char* name) {
    dict_ = PyModule_GetDict(m.ptr());
    name_ = PyUnicode_InternFromString(name);
    if (name_ == nullptr) throw py::error_already_set();
    original_ = PyDict_GetItemWithError(dict_, name_);
    if (original_ == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name_);
        throw py::error_already_set();
    }
    Py_INCREF(original_);
}

bool BoundName::unchanged() const { return PyDict_GetItemWithError(dict_, name_) == original_; }

py::object BoundName::get() const {
    PyObject* v = PyDict_GetItemWithError(dict_, name_);
    if (v == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name_);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(v);
}

namespace {
bool compare(py::handle obj, long long k, int op) {
    py::object kk = py::reinterpret_steal<py::object>(PyLong_FromLongLong(k));
    const int r = PyObject_RichCompareBool(obj.ptr(), kk.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}
}  // namespace

bool lt(py::handle obj, long long k) { return compare(obj, k, Py_LT); }
bool gt(py::handle obj, long long k) { return compare(obj, k, Py_GT); }

void raise_negative(const char* what, py::handle obj) {
    vb::raise(vb::exc_ValueError(),
              std::string(what) + " must be a non-negative integer, got " + py::repr(obj).cast<std::string>());
}

}  // namespace dependence

void register_dependence_features(pybind11::module_& m) {
    dependence::register_autocorrelation(m);
    dependence::register_lag_products(m);
    dependence::register_spectral(m);
    dependence::register_entropy(m);
    dependence::register_complexity(m);
    dependence::register_stationarity(m);
}

}  // namespace velmora::features_module
