// SMAPE, the running best score, model-order membership, job counts and lookback
// specifications.
#include <string>
#include <vector>

#include "common.hpp"
#include "core/stats/lookback.hpp"
#include "core/stats/smape.hpp"

namespace velmora::period_probe {

namespace cs = velmora::core::stats;

namespace {

// A C-contiguous float64 ndarray: its elements are read in the order numpy's own
// elementwise expression and sum would visit them.
bool plain_float64(py::handle x) {
    if (!py::isinstance<py::array>(x)) return false;
    auto a = py::reinterpret_borrow<py::array>(x);
    return a.dtype().is(py::dtype::of<double>()) && (a.flags() & py::array::c_style);
}

bool same_shape(const py::array& a, const py::array& b) {
    if (a.ndim() != b.ndim()) return false;
    for (py::ssize_t i = 0; i < a.ndim(); ++i)
        if (a.shape(i) != b.shape(i)) return false;
    return true;
}

py::object binary(PyObject* r) {
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// The host's own comparison error for a value that is not a number.
[[noreturn]] void raise_not_comparable(py::handle a, py::handle b) {
    compare(a, b, Py_LT);
    vb::raise(vb::exc_TypeError(), "'<' not supported between instances of '" +
                                       std::string(Py_TYPE(a.ptr())->tp_name) + "' and '" +
                                       std::string(Py_TYPE(b.ptr())->tp_name) + "'");
}

bool is_real_number(py::handle v) {
    if (PyBool_Check(v.ptr()) || PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr())) return true;
    py::object real = vb::import_attr("numbers", "Real");
    const int r = PyObject_IsInstance(v.ptr(), real.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

}  // namespace

py::object smape(py::object A, py::object F) {
    const Py_ssize_t n = PyObject_Length(A.ptr());
    if (n < 0) throw py::error_already_set();
    if (n == 0) vb::raise(vb::exc_ZeroDivisionError(), "float division");
    const double scale = 100.0 / static_cast<double>(n);
    py::object np = vb::import("numpy");
    if (plain_float64(A) && plain_float64(F) &&
        same_shape(py::reinterpret_borrow<py::array>(A), py::reinterpret_borrow<py::array>(F))) {
        auto a = py::reinterpret_borrow<py::array_t<double>>(A);
        auto f = py::reinterpret_borrow<py::array_t<double>>(F);
        double total;
        {
            py::gil_scoped_release nogil;
            total = cs::smape_term_sum(a.data(), f.data(), static_cast<std::size_t>(a.size()));
        }
        return np.attr("float64")(scale * total);
    }
    // Anything else (lists, series, other dtypes, broadcasting) goes through numpy's
    // own elementwise arithmetic.
    py::object abs = np.attr("abs");
    py::object diff = binary(PyNumber_Subtract(F.ptr(), A.ptr()));
    py::object num = binary(PyNumber_Multiply(py::int_(2).ptr(), abs(diff).ptr()));
    py::object den = binary(PyNumber_Add(abs(A).ptr(), abs(F).ptr()));
    py::object terms = binary(PyNumber_TrueDivide(num.ptr(), den.ptr()));
    return binary(PyNumber_Multiply(py::float_(scale).ptr(), np.attr("sum")(terms).ptr()));
}

py::object update_best_score(py::object best_score, py::object score) {
    if (!truthy(score)) return best_score;
    if (!truthy(best_score)) return score;
    if (less(best_score, score)) return score;
    return best_score;
}

namespace {
bool order_matches(py::handle entry, const std::vector<py::object>& values) {
    py::object order = py::reinterpret_borrow<py::object>(entry)[py::int_(0)];
    for (std::size_t j = 0; j < values.size(); ++j)
        if (!equal(order[py::int_(j)], values[j])) return false;
    return true;
}

py::object any_order_matches(py::object rSet, const std::vector<py::object>& values) {
    for (py::handle entry : py::iter(rSet))
        if (order_matches(entry, values)) return py::bool_(true);
    return py::bool_(false);
}
}  // namespace

py::object check_duplicate(py::object rSet, py::object p, py::object d, py::object q) {
    return any_order_matches(rSet, {p, d, q});
}

py::object check_duplicate_all(py::object rSet, py::object p, py::object d, py::object q, py::object P,
                               py::object D, py::object Q, py::object s) {
    return any_order_matches(rSet, {p, d, q, P, D, Q, s});
}

py::object get_optimized_n_jobs(py::object n_jobs, py::object no_outputs) {
    // What cannot be compared with a number fails as the comparison of rule 2 would.
    if (!is_real_number(n_jobs)) raise_not_comparable(n_jobs, py::int_(1));
    if (!is_real_number(no_outputs)) raise_not_comparable(py::int_(1), no_outputs);
    const long cpus = self.get("cpu_count")().cast<long>();
    const cs::JobChoice c = cs::optimized_n_jobs(as_real(n_jobs), as_real(no_outputs), cpus);
    switch (c.pick) {
        case cs::JobPick::Requested: return n_jobs;
        case cs::JobPick::Cap: return no_outputs;
        default: return py::int_(c.value);
    }
}

py::object get_max_lookback(py::object lookback_win) {
    if (!PyList_Check(lookback_win.ptr())) return lookback_win;
    py::list entries = py::reinterpret_borrow<py::list>(lookback_win);
    py::object builtin_max = vb::import("builtins").attr("max");
    std::vector<py::object> needs;
    std::vector<double> values;
    for (py::handle win : entries) {
        py::object need;
        if (PyList_Check(win.ptr())) {
            need = binary(PyNumber_Add(builtin_max(win).ptr(), py::int_(1).ptr()));
        } else {
            need = py::reinterpret_borrow<py::object>(win);
        }
        if (!is_real_number(need)) raise_not_comparable(py::int_(-1), need);
        values.push_back(as_real(need));
        needs.push_back(need);
    }
    const std::ptrdiff_t pos = cs::max_lookback_position(values.data(), values.size());
    if (pos < 0) return py::int_(-1);
    return needs[static_cast<std::size_t>(pos)];
}

}  // namespace velmora::period_probe
