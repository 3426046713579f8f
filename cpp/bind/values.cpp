/*
 * Wraps Python's C API so that new references get an owner and failures become C++ exceptions or a
 * plain false. Functions that must give a result pass it through steal_result or test the error
 * indicator themselves, while the try_ readers return false for a value of the wrong kind and
 * clear the error they met. Integers are narrowed by clamp_long, which pins what lies beyond 64
 * bits to the nearer end. number_arg, finite_setting and integer_of rest on try_number, and the
 * comparison operators rest on compare followed by truth.
 */
#include "bind/values.hpp"
#include "bind/truth_values.hpp"
#include "bind/seeds.hpp"

#include "bind/toolkit.hpp"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace velmora::bind {

// ---------------------------------------------------------------- results of the C API

py::object steal_result(PyObject* result) {
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

py::object call(py::handle fn, py::handle arg) { return steal_result(PyObject_CallOneArg(fn.ptr(), arg.ptr())); }

// ---------------------------------------------------------------- iteration

py::object iter_of(py::handle value) { return steal_result(PyObject_GetIter(value.ptr())); }

bool next_item(py::handle it, py::object& out) {
    PyObject* item = PyIter_Next(it.ptr());
    if (item == nullptr) {
        // A null item means either the end or a failure, and only the error indicator tells them
        // apart. At the end `out` keeps what it held.
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    out = py::reinterpret_steal<py::object>(item);
    return true;
}

// ---------------------------------------------------------------- integer arguments

namespace {

// A Python int clamped to the long long range.
long long clamp_long(PyObject* as_int, int& overflow) {
    overflow = 0;
    // On overflow the call returns -1 without setting an error, so the overflow flag is tested
    // before the -1. An int of 2**70 gives LLONG_MAX with overflow 1, and -2**70 gives LLONG_MIN
    // with overflow -1. A plain -1 is also a legal value, hence the look at the error indicator.
    const long long v = PyLong_AsLongLongAndOverflow(as_int, &overflow);
    if (overflow > 0) return LLONG_MAX;
    if (overflow < 0) return LLONG_MIN;
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// Goes by the type's name, so numpy need not be imported. Both spellings are tested because
// numpy's releases differ in what they call the type.
bool is_numpy_bool(PyObject* o) {
    const char* type_name = Py_TYPE(o)->tp_name;
    return std::strcmp(type_name, "numpy.bool") == 0 || std::strcmp(type_name, "numpy.bool_") == 0;
}

// numpy's floating scalars that are no host float (float16, float32, longdouble; float64
// is one): only a type named in numpy's namespace is asked, so numpy is never imported here.
bool is_numpy_floating(PyObject* o) {
    if (std::strncmp(Py_TYPE(o)->tp_name, "numpy.", 6) != 0) return false;
    // The name prefix is only a cheap filter: a numpy.int64 gets past it and is turned down here.
    const int r = PyObject_IsInstance(o, import("numpy").attr("floating").ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

}  // namespace

py::object index_object(py::handle value) { return steal_result(PyNumber_Index(value.ptr())); }

long long to_index(py::handle value) {
    if (is_numpy_bool(value.ptr())) return truth(value) ? 1 : 0;
    py::object as_int = index_object(value);
    int overflow = 0;
    // The overflow flag is dropped, so a caller cannot tell a clamped value from a true LLONG_MAX
    // or LLONG_MIN.
    return clamp_long(as_int.ptr(), overflow);
}

// Turns a seed of another integer type into a Python int and gives everything else back as it
// came: numpy.int64(7) becomes 7, while 7.0, None and a bool are unchanged.
py::object host_seed(py::handle seed) {
    PyObject* o = seed.ptr();
    // numpy's bool answers __index__ only with a deprecation warning: it is no integer type
    if (PyLong_Check(o) || PyFloat_Check(o) || is_numpy_bool(o) || !PyIndex_Check(o))
        return py::reinterpret_borrow<py::object>(seed);
    PyObject* r = PyNumber_Index(o);
    if (r == nullptr) {
        // __index__ offered and refused (an array of several values): the generator decides
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        return py::reinterpret_borrow<py::object>(seed);
    }
    return py::reinterpret_steal<py::object>(r);
}

bool try_index(py::handle value, long long& v, double* exact) {
    PyObject* o = value.ptr();
    py::object as_int;
    // Ints and bools are taken as they are, without a call of __index__.
    if (PyLong_Check(o)) {
        as_int = py::reinterpret_borrow<py::object>(o);
    } else if (is_numpy_bool(o)) {
        as_int = py::int_(truth(value) ? 1 : 0);
    } else if (PyIndex_Check(o)) {
        // A type may offer __index__ and still refuse: a numpy array of several values,
        // or of floats, says "only integer scalar arrays can be converted to a scalar
        // index".  That is no integer, not an error of the caller's question.
        PyObject* r = PyNumber_Index(o);
        if (r == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
            PyErr_Clear();
            return false;
        }
        as_int = py::reinterpret_steal<py::object>(r);
    } else {
        return false;
    }
    int overflow = 0;
    v = clamp_long(as_int.ptr(), overflow);
    // An unclamped value is converted from v, a clamped one from the full int: 2**70 leaves v at
    // LLONG_MAX but gives `exact` 2**70. Since v is written first, it is already set when an
    // OverflowError leaves from here.
    if (exact != nullptr) {
        *exact = overflow == 0 ? static_cast<double>(v) : PyLong_AsDouble(as_int.ptr());
        if (*exact == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    }
    return true;
}

bool is_integer(py::handle value) {
    PyObject* o = value.ptr();
    if (PyBool_Check(o)) return false;
    if (PyLong_Check(o)) return true;
    // numpy's bool answers __index__ only with a deprecation warning: it is no integer type
    if (PyFloat_Check(o) || !PyIndex_Check(o) || is_numpy_bool(o)) return false;
    // Offering __index__ is not enough, as an array of several values does so and then refuses;
    // the type has to be asked.
    long long unused = 0;
    return try_index(value, unused);
}

py::object plain_integer(py::handle value) {
    // Only an exact int returns at once, so an int subclass still goes through index_object. Bools
    // come back as bools. is_integer stands last because it may run the value's own __index__.
    if (PyLong_CheckExact(value.ptr()) || PyBool_Check(value.ptr()) || !is_integer(value))
        return py::reinterpret_borrow<py::object>(value);
    return index_object(value);
}

void raise_not_integer(py::handle value) {
    raise(exc_TypeError(),
          std::string("'") + Py_TYPE(value.ptr())->tp_name + "' object cannot be interpreted as an integer");
}

void raise_slice_index() {
    raise(exc_TypeError(), "slice indices must be integers or None or have an __index__ method");
}

void raise_too_large(const char* name, py::handle value, long long limit) {
    // The number is printed from the Python object, so one beyond 64 bits appears in full and not
    // in its clamped form.
    raise(exc_ValueError(), std::string(name) + " is too large: " + str_of(value).cast<std::string>() + " (at most " +
                                std::to_string(limit) + " for this input)");
}

long long column_position(long long c, long long width, const std::string& what, const char* table, py::handle error) {
    // For a width of 5 the accepted range is -5 to 4: -1 becomes 4, -5 becomes 0, and 5 or -6
    // raises. A width of 0 accepts nothing.
    if (c < -width || c >= width)
        raise(error ? error : exc_IndexError(),
              what + " " + std::to_string(c) + " is out of range for " + table + std::to_string(width) + " columns");
    return c < 0 ? c + width : c;
}

long long count_limit(std::size_t n) {
    constexpr long long kFloor = 1000000;
    // 200 values give a limit of 1000000, and 3000000 values give 3000000.
    return static_cast<long long>(n) > kFloor ? static_cast<long long>(n) : kFloor;
}

// ---------------------------------------------------------------- real arguments

double to_real(py::handle value) {
    const double v = PyFloat_AsDouble(value.ptr());
    // -1.0 is both the failure mark and an ordinary value, so the error indicator decides.
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

bool text_reads_as_number(py::handle text) {
    PyObject* x = PyFloat_FromString(text.ptr());
    if (x != nullptr) {
        Py_DECREF(x);
        return true;
    }
    // ValueError is text that does not parse and TypeError an object that is not text; both count
    // as no.
    if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_TypeError))
        throw py::error_already_set();
    PyErr_Clear();
    return false;
}

bool try_real(py::handle value, double& out) {
    PyObject* p = value.ptr();
    if (PyFloat_Check(p)) {
        out = PyFloat_AS_DOUBLE(p);
        return true;
    }
    if (is_numpy_bool(p)) {
        out = truth(value) ? 1.0 : 0.0;
        return true;
    }
    // Has to come before the __index__ test below, which a float32 would fail.
    if (is_numpy_floating(p)) {
        const double d = PyFloat_AsDouble(p);
        if (d == -1.0 && PyErr_Occurred()) {
            clear_failure();
            return false;
        }
        out = d;
        return true;
    }
    if (PyUnicode_Check(p) || !(PyLong_Check(p) || PyIndex_Check(p))) return false;
    PyObject* as_int = PyNumber_Index(p);
    if (as_int == nullptr) {
        // The value's own __index__ may have run Python code here, so the error goes through
        // clear_failure, not PyErr_Clear, which would also swallow a stop.
        clear_failure();
        return false;
    }
    // Integers beyond 2**53 are rounded to the nearest double: 2**53 + 1 gives 2**53.
    const double d = PyLong_AsDouble(as_int);
    Py_DECREF(as_int);
    if (d == -1.0 && PyErr_Occurred()) {
        // The object is an int by now, so what fails is its size: 10**400 gives false here, where
        // try_number raises OverflowError.
        PyErr_Clear();
        return false;
    }
    out = d;
    return true;
}

bool try_number(py::handle value, Number& out) {
    PyObject* o = value.ptr();
    if (PyFloat_Check(o)) {
        out.value = PyFloat_AS_DOUBLE(o);
        out.integral = false;
        return true;
    }
    // Asked before the float protocol so that an integer keeps its exact value: 2**53 + 1 stays
    // whole in `integer` although `value` is rounded.
    if (try_index(value, out.integer, &out.value)) {
        out.integral = true;
        return true;
    }
    if (PyUnicode_Check(o) || PyBytes_Check(o) || PyComplex_Check(o)) return false;
    // A sized container (a numpy array of one or more dimensions) is no number, even
    // where float() would take its one element; a 0-d array has no size and is read.
    if (PySequence_Check(o)) {
        // A one-element array has size 1 and is refused, while the size of a 0-d array cannot be
        // taken, so that error is cleared and array(3.5) goes on to be read as 3.5.
        const Py_ssize_t size = PySequence_Size(o);
        if (size >= 0) return false;
        clear_failure();
    }
    PyNumberMethods* nb = Py_TYPE(o)->tp_as_number;
    // None and other objects without a float slot stop here, before a conversion would raise.
    if (nb == nullptr || nb->nb_float == nullptr) return false;
    const double d = PyFloat_AsDouble(o);
    if (d == -1.0 && PyErr_Occurred()) {
        clear_failure();
        return false;
    }
    out.value = d;
    // `integer` is not written on the float paths, so it means something only while `integral` is
    // true.
    out.integral = false;
    return true;
}

Number number_arg(py::handle value, const char* name) {
    Number out;
    if (!try_number(value, out))
        raise(exc_TypeError(), std::string(name) + " must be a real number, got " + Py_TYPE(value.ptr())->tp_name);
    return out;
}

double finite_setting(py::handle value, const char* name) {
    const double v = number_arg(value, name).value;
    if (!std::isfinite(v))
        raise(exc_ValueError(),
              std::string(name) + " must be a finite number, got " + py::repr(value).cast<std::string>());
    return v;
}

long long integer_of(const Number& number, py::handle original) {
    // `integral` records the kind of number, not whether it has a fraction, so 3.0 is refused just
    // as 3.5 is. `original` serves only to name the type in the error.
    if (!number.integral) raise_not_integer(original);
    return number.integer;
}

// ---------------------------------------------------------------- truth and comparisons

bool truth(py::handle value) {
    const int t = PyObject_IsTrue(value.ptr());
    if (t < 0) throw py::error_already_set();
    return t == 1;
}

bool is_bool(py::handle value) { return PyBool_Check(value.ptr()) || is_numpy_bool(value.ptr()); }

py::object compare(py::handle a, py::handle b, int op) {
    return steal_result(PyObject_RichCompare(a.ptr(), b.ptr(), op));
}

namespace {
// Tests the full comparison result and not PyObject_RichCompareBool, whose identity shortcut would
// make a NaN object equal to itself.
bool compare_truth(py::handle a, py::handle b, int op) { return truth(compare(a, b, op)); }
bool compare_int(py::handle a, long long k, int op) {
    // k becomes a Python int so that Python's own rules compare it with `a`: 2.5 > 2 holds, with
    // no rounding to an integer.
    py::object kk = steal_result(PyLong_FromLongLong(k));
    return compare_truth(a, kk, op);
}
}  // namespace

bool eq(py::handle a, py::handle b) { return compare_truth(a, b, Py_EQ); }
bool ne(py::handle a, py::handle b) { return compare_truth(a, b, Py_NE); }
bool lt(py::handle a, py::handle b) { return compare_truth(a, b, Py_LT); }
bool le(py::handle a, py::handle b) { return compare_truth(a, b, Py_LE); }
bool gt(py::handle a, py::handle b) { return compare_truth(a, b, Py_GT); }
bool ge(py::handle a, py::handle b) { return compare_truth(a, b, Py_GE); }
bool lt(py::handle a, long long k) { return compare_int(a, k, Py_LT); }
bool gt(py::handle a, long long k) { return compare_int(a, k, Py_GT); }

bool contains(py::handle container, py::handle item) {
    // Lists and tuples match by identity before equality, so a NaN object is found in a list that
    // holds it, though eq says it differs from itself.
    const int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

namespace {
// As Python's getattr with a default and hasattr: only an AttributeError (scikit-learn's
// NotFittedError is one) is a missing attribute; any other failure of the lookup (a
// property that raises RuntimeError, a stop) goes on to the caller.
py::object lookup(PyObject* found) {
    // Takes over the new reference. When it is null, the lookup's error must still be set, so
    // nothing may run between the lookup and this call.
    if (found != nullptr) return py::reinterpret_steal<py::object>(found);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    // The empty object means missing, which is distinct from an attribute whose value is None.
    return py::object();
}
}  // namespace

bool hasattr(py::handle obj, const char* name) { return static_cast<bool>(lookup(PyObject_GetAttrString(obj.ptr(), name))); }
bool hasattr(py::handle obj, py::handle name) { return static_cast<bool>(lookup(PyObject_GetAttr(obj.ptr(), name.ptr()))); }
py::object getattr(py::handle obj, const char* name, py::handle fallback) {
    py::object found = lookup(PyObject_GetAttrString(obj.ptr(), name));
    // `found` is tested for holding an object, not for Python truth, so an attribute that is 0 or
    // None is returned and not replaced by the fallback.
    return found ? found : py::reinterpret_borrow<py::object>(fallback);
}
py::object getattr(py::handle obj, py::handle name, py::handle fallback) {
    py::object found = lookup(PyObject_GetAttr(obj.ptr(), name.ptr()));
    return found ? found : py::reinterpret_borrow<py::object>(fallback);
}

bool is_text(py::handle value, const char* text) {
    if (!PyUnicode_Check(value.ptr())) return false;
    // The buffer belongs to the str, so it is not freed here.
    const char* utf8 = PyUnicode_AsUTF8(value.ptr());
    if (utf8 == nullptr) {  // lone surrogates: not any text we compare with
        PyErr_Clear();
        return false;
    }
    return std::strcmp(utf8, text) == 0;
}

// ---------------------------------------------------------------- conversions

py::object int_of(py::handle value) { return steal_result(PyNumber_Long(value.ptr())); }
py::object float_of(py::handle value) { return steal_result(PyNumber_Float(value.ptr())); }
py::object str_of(py::handle value) { return steal_result(PyObject_Str(value.ptr())); }

std::vector<py::object> unpack(py::handle value, std::size_t count) {
    PyObject* it = PyObject_GetIter(value.ptr());
    if (it == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            // The iterator error is cleared and replaced by the wording the interpreter uses for
            // unpacking; errors other than TypeError keep their own.
            PyErr_Clear();
            raise(exc_TypeError(),
                  std::string("cannot unpack non-iterable ") + Py_TYPE(value.ptr())->tp_name + " object");
        }
        throw py::error_already_set();
    }
    py::object iterator = py::reinterpret_steal<py::object>(it);
    std::vector<py::object> items;
    // Reads at most one item more than wanted: for a count of 2, a third item already proves there
    // are too many, so an endless iterator stops there too.
    while (items.size() <= count) {
        PyObject* next = PyIter_Next(iterator.ptr());
        if (next == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            break;
        }
        items.push_back(py::reinterpret_steal<py::object>(next));
    }
    if (items.size() > count)
        raise(exc_ValueError(), "too many values to unpack (expected " + std::to_string(count) + ")");
    if (items.size() < count)
        raise(exc_ValueError(), "not enough values to unpack (expected " + std::to_string(count) + ", got " +
                                    std::to_string(items.size()) + ")");
    return items;
}

}  // namespace velmora::bind
