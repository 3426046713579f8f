// Python values read and combined the way the interpreter does it: argument readers
// (integers, reals), truth tests, rich comparisons, conversions and calls.  Every
// module reads its arguments through these; none keeps a copy of its own.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <vector>

namespace velmora::bind {

namespace py = pybind11;

// ---------------------------------------------------------------- results of the C API

// A new reference returned by a C API call, owned; a null result raises the error the
// call set.
py::object steal_result(PyObject* result);

// fn(arg) with the host's call protocol; errors propagate.
py::object call(py::handle fn, py::handle arg);

// ---------------------------------------------------------------- iteration

// iter(value), with the host's TypeError for what is not iterable.
py::object iter_of(py::handle value);

// next(it) without StopIteration: true with `out` set, false at the end; errors of the
// iterator propagate.
bool next_item(py::handle it, py::object& out);

// ---------------------------------------------------------------- integer arguments

// operator.index(value) as a Python int; the host's TypeError for anything without
// __index__ (floats, strings, None).
py::object index_object(py::handle value);

// operator.index(value) as a 64-bit integer, clamped to the long long range (a value
// beyond it compares with any row count or size as the unbounded value would); the
// host's TypeError for anything without __index__.
long long to_index(py::handle value);

// The integer value of anything with __index__ (int, bool, numpy integers), clamped to
// the long long range: true with `v` set; false for anything else (a numpy array too),
// without raising; only a non-TypeError of __index__ propagates.  A numpy bool is read
// as the 0 or 1 it holds, as a bool is (numpy's own __index__ of it is deprecated);
// to_index reads it so too.  `exact`, when given,
// receives the integer as a double (OverflowError beyond the double range).
bool try_index(py::handle value, long long& v, double* exact = nullptr);

// The package's rule for an integer argument: whether `value` is an integer where an int
// is taken, as operator.index takes it: an int or any other integer type (numpy's int64,
// int32, uint8 ..., a 0-d integer array; anything whose __index__ answers).  Bools
// (Python's and numpy's) are not; nor are floats, 4.0 included, or arrays of one or more
// dimensions.  Never raises but for a stop.  Where a check took any int (bools with them)
// before, `PyLong_Check(v) || vb::is_integer(v)` keeps taking bools.
bool is_integer(py::handle value);

// `value` as a Python int when it is an integer of another type (vb::is_integer), else
// `value` itself: what stores or hands on an integer argument as the int a caller of
// Python code expects.
py::object plain_integer(py::handle value);

// Raises TypeError "'<type>' object cannot be interpreted as an integer".
[[noreturn]] void raise_not_integer(py::handle value);
// Raises TypeError with the host's text for a slice bound that is not an integer.
[[noreturn]] void raise_slice_index();
// Raises ValueError "<name> is too large: <value> (at most <limit> for this input)": a
// size, count or order beyond what the input could use, refused before any allocation
// or loop it would drive.
[[noreturn]] void raise_too_large(const char* name, py::handle value, long long limit);
// A column index `c` of a table of `width` columns, numpy-style (a negative one counts
// from the end), as its position; otherwise raises `error` (IndexError when null) with
// "<what> <c> is out of range for <table><width> columns".
long long column_position(long long c, long long width, const std::string& what, const char* table = "X with ",
                          py::handle error = py::handle());
// The limit for a count of bins or levels over `n` values: more than the values could
// fill, but never below a floor that keeps small inputs free to use many bins.
long long count_limit(std::size_t n);

// ---------------------------------------------------------------- real arguments

// float(value) through the number protocol: the host's TypeError for non-numbers.
double to_real(py::handle value);

// A host float (numpy.float64 included), a numpy floating scalar of any width (float32,
// float16, longdouble), an integer (anything with __index__) or a bool (numpy's too: 0
// or 1) that fits a double: true with `out` set; false for anything else (strings,
// arrays, None, other real types, integers beyond the double range), never raising but for a stop
// (Ctrl-C while a type's own __index__ runs: bind/stops.hpp).  For parameters whose other
// values go to a library routine that decides.
bool try_real(py::handle value, double& out);

// Whether float() reads a text (or bytes) as a number ("12.5", " 3 ", "nan"), as numpy's
// conversion of text to floats does; the host's other errors propagate.
bool text_reads_as_number(py::handle text);

// A real number read once: its value and, for integers, the integer too.
struct Number {
    double value = 0.0;
    bool integral = false;  // an int, bool or numpy integer (anything with __index__)
    long long integer = 0;  // clamped to the long long range
};

// Any real number (host floats and ints, numpy scalars, objects with __float__); not
// strings, bytes or sized containers (arrays), whose float() may parse or unwrap them,
// nor complex numbers: true with `out` set, false for anything else (an integer beyond
// the double range raises OverflowError).
bool try_number(py::handle value, Number& out);
// try_number, raising TypeError "<name> must be a real number, got <type>" instead of
// returning false.
Number number_arg(py::handle value, const char* name);
// number_arg for a setting that only a finite value makes sense of (a threshold, a
// ratio): also ValueError "<name> must be a finite number, got nan" (or inf) for NaN or an
// infinite value, which every comparison with it would silently turn into "always" or
// "never".
double finite_setting(py::handle value, const char* name);
// The integer of a number read by try_number: TypeError "'<type>' object cannot be
// interpreted as an integer" (the host's range() text) for a non-integer.
long long integer_of(const Number& number, py::handle original);

// ---------------------------------------------------------------- truth and comparisons

// bool(value); errors (numpy arrays of several values) propagate.  Whether a value is a
// truth value at all (a bool or numpy's): is_bool, bind/truth_values.hpp.
bool truth(py::handle value);

// a <op> b with the host's rich comparison, as the object it gives (numpy gives numpy
// bools, pandas gives Series); op is Py_LT, Py_LE, Py_EQ, Py_NE, Py_GT or Py_GE.
py::object compare(py::handle a, py::handle b, int op);

// bool(a <op> b), with the operators' full semantics (no identity shortcut for ==).
bool eq(py::handle a, py::handle b);
bool ne(py::handle a, py::handle b);
bool lt(py::handle a, py::handle b);
bool le(py::handle a, py::handle b);
bool gt(py::handle a, py::handle b);
bool ge(py::handle a, py::handle b);
// The same against an integer.
bool lt(py::handle a, long long k);
bool gt(py::handle a, long long k);

// item in container.
bool contains(py::handle container, py::handle item);

// A str (subclasses included) equal to `text`; never raises (numpy arrays, None and
// other objects are simply not that text).
bool is_text(py::handle value, const char* text);

// hasattr and three-argument getattr as Python has them: only an AttributeError is a
// missing attribute; any other error of the lookup (a property that fails with a
// RuntimeError, a stop such as Ctrl-C in a property's Python code: bind/stops.hpp) goes
// on to the caller.  pybind11's own take every failure for a missing attribute.
bool hasattr(py::handle obj, const char* name);
bool hasattr(py::handle obj, py::handle name);
py::object getattr(py::handle obj, const char* name, py::handle fallback);
py::object getattr(py::handle obj, py::handle name, py::handle fallback);
// The two-argument forms, which raise, for one name to write them all with.
inline py::object getattr(py::handle obj, const char* name) { return py::getattr(obj, name); }
inline py::object getattr(py::handle obj, py::handle name) { return py::getattr(obj, name); }

// ---------------------------------------------------------------- conversions

py::object int_of(py::handle value);    // int(value)
py::object float_of(py::handle value);  // float(value)
py::object str_of(py::handle value);    // str(value)

// `a, b = value` for `count` targets, with the interpreter's errors for a wrong count or
// a value that is not iterable.
std::vector<py::object> unpack(py::handle value, std::size_t count);

}  // namespace velmora::bind
