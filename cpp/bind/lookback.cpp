/*
 * Passes Python numbers to the core's job and lookback rules as doubles and gives the answer back
 * as a Python object. Both functions check that a value is a real number before converting it.
 * Where the core picks one of the inputs, the object itself is returned rather than its double, so
 * its type and exact value survive.
 */
#include "bind/lookback.hpp"

#include "bind/toolkit.hpp"
#include "bind/values.hpp"
#include "core/stats/lookback.hpp"

#include <string>
#include <vector>

namespace velmora::bind {

namespace cs = velmora::core::stats;

namespace {

// The host's own comparison error for a value that is not a number.
[[noreturn]] void raise_not_comparable(py::handle a, py::handle b) {
    // Python's own comparison gets the first chance to raise; the error below covers a type whose
    // `<` succeeds, as this function must not return.
    compare(a, b, Py_LT);
    raise(exc_TypeError(), "'<' not supported between instances of '" + std::string(Py_TYPE(a.ptr())->tp_name) +
                               "' and '" + std::string(Py_TYPE(b.ptr())->tp_name) + "'");
}

bool is_real_number(py::handle v) {
    // The common types are settled without an import; other numeric types count when they are
    // registered as numbers.Real.
    if (PyBool_Check(v.ptr()) || PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr())) return true;
    py::object real = import_attr("numbers", "Real");
    const int r = PyObject_IsInstance(v.ptr(), real.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

}  // namespace

py::object optimized_n_jobs(py::handle n_jobs, py::handle no_outputs, py::handle cpu_count) {
    // What cannot be compared with a number fails as the comparison of rule 2 would.
    if (!is_real_number(n_jobs)) raise_not_comparable(n_jobs, py::int_(1));
    if (!is_real_number(no_outputs)) raise_not_comparable(py::int_(1), no_outputs);
    // Called only once both arguments have passed their checks.
    const long cpus = py::reinterpret_borrow<py::object>(cpu_count)().cast<long>();
    const cs::JobChoice c = cs::optimized_n_jobs(to_real(n_jobs), to_real(no_outputs), cpus);
    switch (c.pick) {
        case cs::JobPick::Requested: return py::reinterpret_borrow<py::object>(n_jobs);
        case cs::JobPick::Cap: return py::reinterpret_borrow<py::object>(no_outputs);
        default: return py::int_(c.value);
    }
}

py::object max_lookback(py::handle lookback_win) {
    // Only a list is searched; anything else, a tuple included, is returned as it is.
    if (!PyList_Check(lookback_win.ptr())) return py::reinterpret_borrow<py::object>(lookback_win);
    py::object builtin_max = import_attr("builtins", "max");
    std::vector<py::object> needs;
    std::vector<double> values;
    for (py::handle win : lookback_win) {
        py::object need;
        if (PyList_Check(win.ptr())) {
            // An inner list needs one more than its largest entry: [3, 7] gives 8. An empty one
            // fails with the ValueError of Python's max.
            need = steal_result(PyNumber_Add(builtin_max(win).ptr(), py::int_(1).ptr()));
        } else {
            need = py::reinterpret_borrow<py::object>(win);
        }
        if (!is_real_number(need)) raise_not_comparable(py::int_(-1), need);
        values.push_back(to_real(need));
        needs.push_back(need);
    }
    // `values` and `needs` grow together, so the position found among the doubles also names the
    // object to return; a negative position means no pick and becomes -1.
    const std::ptrdiff_t pos = cs::max_lookback_position(values.data(), values.size());
    if (pos < 0) return py::int_(-1);
    return needs[static_cast<std::size_t>(pos)];
}

}  // namespace velmora::bind
