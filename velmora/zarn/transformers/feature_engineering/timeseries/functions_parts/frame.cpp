#include "frame.hpp"

#include "../../../utils/feature_engineering_utils_parts/series_checks.hpp"

#include <climits>
#include <cmath>
#include <cstring>

namespace velmora::features_module {

namespace {

vb::ModuleRef self;
PyObject* module_dict = nullptr;  // borrowed: the module lives as long as the process

// Interned names of the helpers and the objects they were bound to at load.
PyObject* name_check = nullptr;
PyObject* name_remove_nan = nullptr;
PyObject* name_remove_zero = nullptr;
PyObject* own_check = nullptr;
PyObject* own_remove_nan = nullptr;
PyObject* own_remove_zero = nullptr;

PyTypeObject* float64_type = nullptr;  // numpy.float64
bool float64_direct = false;           // numpy.float64 laid out as a host float: fill it directly

using velmora::series_checks::is_plain_vector;

Series from_plain(py::object arr) {
    Series s;
    const auto* proxy = py::detail::array_proxy(arr.ptr());
    s.data = reinterpret_cast<const double*>(proxy->data);
    s.n = static_cast<std::size_t>(proxy->dimensions[0]);
    s.array = std::move(arr);
    return s;
}

// What a helper returned (ours: always a plain vector; a replacement: whatever it gives) as
// a Series: converted to a float64 contiguous array when it is not one already.
Series from_result(py::object result) {
    if (is_plain_vector(result.ptr())) return from_plain(std::move(result));
    vb::DoubleArray arr = vb::as_doubles(result);
    if (arr.ndim() != 1)
        vb::raise(vb::exc_ValueError(),
                  "the series helper returned an array of " + std::to_string(arr.ndim()) + " dimensions, expected 1");
    return from_plain(std::move(arr));
}

PyObject* lookup(PyObject* name) {
    PyObject* fn = PyDict_GetItemWithError(module_dict, name);  // borrowed
    if (fn == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        throw py::error_already_set();
    }
    return fn;
}

// The native forms of our own removal helpers.
Series native_remove_nan(const Series& s) {
    return from_plain(velmora::series_checks::without_nan(s.array, s.data, s.n));
}

Series native_remove_zero(const Series& s) {
    return from_plain(velmora::series_checks::without_zero(s.array, s.data, s.n));
}

PyObject* intern(const char* s) {
    PyObject* o = PyUnicode_InternFromString(s);
    if (o == nullptr) throw py::error_already_set();
    return o;  // kept for the life of the process
}

}  // namespace

// ---------------------------------------------------------------- module handle

void init_frame(py::module_ m) {
    self.set(m);
    module_dict = PyModule_GetDict(m.ptr());
    name_check = intern("check_single_dimensional_array");
    name_remove_nan = intern("remove_nan_single_dimensional_array");
    name_remove_zero = intern("remove_zero_single_dimensional_array");
    py::object utils = vb::import("velmora.zarn.transformers.utils.feature_engineering_utils");
    own_check = py::object(utils.attr("check_single_dimensional_array")).release().ptr();
    own_remove_nan = py::object(utils.attr("remove_nan_single_dimensional_array")).release().ptr();
    own_remove_zero = py::object(utils.attr("remove_zero_single_dimensional_array")).release().ptr();

    // numpy.float64 subclasses the host float with the same layout; fill such scalars
    // directly when that holds, else construct them through the type.
    py::object f64 = vb::import_attr("numpy", "float64");
    float64_type = reinterpret_cast<PyTypeObject*>(f64.ptr());
    float64_direct = PyType_IsSubtype(float64_type, &PyFloat_Type) &&
                     float64_type->tp_basicsize == static_cast<Py_ssize_t>(sizeof(PyFloatObject)) &&
                     float64_type->tp_itemsize == 0 && float64_type->tp_alloc != nullptr;
    if (float64_direct) {
        py::object probe = np_float(1.25);
        float64_direct = (PyFloat_AsDouble(probe.ptr()) == 1.25) && probe.equal(f64(1.25)) &&
                         py::repr(probe).cast<std::string>() == py::repr(f64(1.25)).cast<std::string>();
    }
}

const vb::ModuleRef& module_ref() { return self; }

// ---------------------------------------------------------------- the series

bool truth(py::handle value) {
    const int t = PyObject_IsTrue(value.ptr());
    if (t < 0) throw py::error_already_set();
    return t == 1;
}

Series validate(py::handle x) {
    PyObject* check = lookup(name_check);
    if (check == own_check && is_plain_vector(x.ptr())) return from_plain(py::reinterpret_borrow<py::object>(x));
    return from_result(call(check, x));
}

Series drop_nan(const Series& s) {
    PyObject* remove = lookup(name_remove_nan);
    if (remove == own_remove_nan) return native_remove_nan(s);
    return from_result(call(remove, s.array));
}

Series prepare(py::handle x, py::handle ignore_nan) {
    Series s = validate(x);
    if (truth(ignore_nan)) return drop_nan(s);
    return s;
}

bool nan_removal_is_native() { return lookup(name_remove_nan) == own_remove_nan; }

Series drop_zero(const Series& s) {
    PyObject* remove = lookup(name_remove_zero);
    if (remove == own_remove_zero) return native_remove_zero(s);
    return from_result(call(remove, s.array));
}

Series series_of(py::handle array_like) {
    if (is_plain_vector(array_like.ptr())) return from_plain(py::reinterpret_borrow<py::object>(array_like));
    vb::DoubleArray arr = vb::as_doubles(array_like);
    if (arr.ndim() != 1) {
        // A scalar or a flat matrix: its values in order.
        arr = vb::as_doubles(arr.attr("ravel")());
    }
    return from_plain(std::move(arr));
}

// ---------------------------------------------------------------- parameters

bool as_index(py::handle obj, long long& v, double* exact) {
    PyObject* o = obj.ptr();
    py::object idx;
    if (PyLong_Check(o)) {
        idx = py::reinterpret_borrow<py::object>(o);
    } else if (PyIndex_Check(o)) {
        PyObject* r = PyNumber_Index(o);
        if (r == nullptr) throw py::error_already_set();
        idx = py::reinterpret_steal<py::object>(r);
    } else {
        return false;
    }
    int overflow = 0;
    v = PyLong_AsLongLongAndOverflow(idx.ptr(), &overflow);
    if (overflow != 0) v = overflow > 0 ? LLONG_MAX : LLONG_MIN;
    if (exact != nullptr) {
        *exact = overflow == 0 ? static_cast<double>(v) : PyLong_AsDouble(idx.ptr());
        if (*exact == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    }
    return true;
}

void raise_not_integer(py::handle obj) {
    vb::raise(vb::exc_TypeError(),
              std::string("'") + Py_TYPE(obj.ptr())->tp_name + "' object cannot be interpreted as an integer");
}

void raise_slice_index() {
    vb::raise(vb::exc_TypeError(), "slice indices must be integers or None or have an __index__ method");
}

py::object call(py::handle fn, py::handle arg) {
    PyObject* r = PyObject_CallOneArg(fn.ptr(), arg.ptr());
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// ---------------------------------------------------------------- results

py::object nan_guard() { return py::reinterpret_steal<py::object>(PyFloat_FromDouble(std::nan(""))); }

py::object zero_guard() { return py::reinterpret_steal<py::object>(PyLong_FromLong(0)); }

py::object np_float(double v) {
    if (float64_direct) {
        PyObject* o = float64_type->tp_alloc(float64_type, 0);
        if (o == nullptr) throw py::error_already_set();
        reinterpret_cast<PyFloatObject*>(o)->ob_fval = v;
        return py::reinterpret_steal<py::object>(o);
    }
    PyObject* f = PyFloat_FromDouble(v);
    if (f == nullptr) throw py::error_already_set();
    PyObject* r = PyObject_CallOneArg(reinterpret_cast<PyObject*>(float64_type), f);
    Py_DECREF(f);
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object host_float(double v) { return py::reinterpret_steal<py::object>(PyFloat_FromDouble(v)); }

py::object host_int(long long v) { return py::reinterpret_steal<py::object>(PyLong_FromLongLong(v)); }

py::object np_array(const double* v, std::size_t n) {
    vb::DoubleArray out = vb::new_doubles(n);
    if (n > 0) std::memcpy(out.mutable_data(), v, n * sizeof(double));
    return std::move(out);
}

// ---------------------------------------------------------------- documentation text

DocParam doc_x() { return {"x", "numpy array", true, "array of numbers."}; }

DocParam doc_ignore_nan() { return {"ignore_nan", "boolean", false, "if True, then NaN are ignored."}; }

DocParam doc_ignore_nan_aggregates() {
    return {"ignore_nan", "boolean", false, "if True, then NaN are ignored and aggregates."};
}

DocParam doc_param(const char* name, const char* kind, const char* text) { return {name, kind, false, text}; }

std::string doc(const std::string& summary, const std::vector<DocParam>& params, const std::string& result) {
    std::string out = summary + "\n\nParameters:\n";
    for (const DocParam& p : params)
        out += "    " + p.name + " (" + p.kind + ", " + (p.required ? "required" : "optional") + "): " + p.text + "\n";
    out += "\nReturn:\n    " + result + "\n";
    return out;
}

// ---------------------------------------------------------------- registration

vb::Param p_x() { return vb::arg("x"); }

vb::Param p_ignore_nan() { return vb::arg("ignore_nan", py::bool_(true)); }

namespace detail {

py::object make_fast_builtin(const char* name, PyObject* (*fn)(PyObject*, PyObject* const*, Py_ssize_t),
                             void* payload, void (*destroy)(PyObject*)) {
    // Leaked on purpose: the builtin refers to its definition for the life of the process.
    auto* def = new PyMethodDef{nullptr, nullptr, METH_FASTCALL, nullptr};
    def->ml_name = (new std::string(std::string("_") + name + "_impl"))->c_str();
    def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn));
    PyObject* capsule = PyCapsule_New(payload, nullptr, destroy);
    if (capsule == nullptr) throw py::error_already_set();
    PyObject* f = PyCFunction_New(def, capsule);
    Py_DECREF(capsule);
    if (f == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(f);
}

}  // namespace detail

}  // namespace velmora::features_module
