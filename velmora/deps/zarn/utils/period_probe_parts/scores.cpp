// SMAPE, the running best score, model-order membership, job counts and lookback
// specifications.
#include <vector>

#include "bind/lookback.hpp"
#include "common.hpp"
#include "core/stats/smape.hpp"

namespace velmora::period_probe {

namespace cs = velmora::core::stats;

namespace {

// A C-contiguous float64 ndarray: its elements are read in the order numpy's own
// elementwise expression and sum would visit them.
bool plain_float64(py::handle x) {
    return vb::has_dtype<double>(x) && (py::reinterpret_borrow<py::array>(x).flags() & py::array::c_style);
}

bool same_shape(const py::array& a, const py::array& b) {
    if (a.ndim() != b.ndim()) return false;
    for (py::ssize_t i = 0; i < a.ndim(); ++i)
        if (a.shape(i) != b.shape(i)) return false;
    return true;
}

}  // namespace

py::object smape(py::object A, py::object F) {
    // Two arrays of as many values in other shapes (a column against a flat array) are
    // compared value by value: numpy would broadcast them to every pair of values.
    if (vb::hasattr(A, "shape") && vb::hasattr(F, "shape") && vb::hasattr(A, "size") && vb::hasattr(F, "size") &&
        vb::eq(A.attr("size"), F.attr("size")) && vb::ne(A.attr("shape"), F.attr("shape"))) {
        py::object ravel = vb::import("numpy").attr("ravel");
        A = ravel(A);
        F = ravel(F);
    }
    const Py_ssize_t n = PyObject_Length(A.ptr());
    if (n < 0) throw py::error_already_set();
    if (n == 0) vb::raise(vb::exc_ZeroDivisionError(), "float division");
    const double scale = 100.0 / static_cast<double>(n);
    py::object np = vb::import("numpy");
    if (plain_float64(A) && plain_float64(F) &&
        same_shape(py::reinterpret_borrow<py::array>(A), py::reinterpret_borrow<py::array>(F))) {
        auto a = py::reinterpret_borrow<py::array_t<double>>(A);
        auto f = py::reinterpret_borrow<py::array_t<double>>(F);
        const auto count = static_cast<std::size_t>(a.size());
        const double total = vb::without_gil(count, [&] { return cs::smape_term_sum(a.data(), f.data(), count); });
        return vb::np_float(scale * total);
    }
    // Anything else (lists, series, other dtypes, broadcasting) goes through numpy's
    // own elementwise arithmetic.
    py::object abs = np.attr("abs");
    py::object diff = vb::steal_result(PyNumber_Subtract(F.ptr(), A.ptr()));
    py::object num = vb::steal_result(PyNumber_Multiply(py::int_(2).ptr(), abs(diff).ptr()));
    py::object den = vb::steal_result(PyNumber_Add(abs(A).ptr(), abs(F).ptr()));
    py::object terms = vb::steal_result(PyNumber_TrueDivide(num.ptr(), den.ptr()));
    return vb::steal_result(PyNumber_Multiply(py::float_(scale).ptr(), np.attr("sum")(terms).ptr()));
}

py::object update_best_score(py::object best_score, py::object score) {
    if (!vb::truth(score)) return best_score;
    if (!vb::truth(best_score)) return score;
    if (vb::lt(best_score, score)) return score;
    return best_score;
}

namespace {
bool order_matches(py::handle entry, const std::vector<py::object>& values) {
    py::object order = py::reinterpret_borrow<py::object>(entry)[py::int_(0)];
    for (std::size_t j = 0; j < values.size(); ++j)
        if (!vb::eq(order[py::int_(j)], values[j])) return false;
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

py::object check_duplicate_all(py::object rSet, py::object p, py::object d, py::object q, py::object P, py::object D,
                               py::object Q, py::object s) {
    return any_order_matches(rSet, {p, d, q, P, D, Q, s});
}

py::object get_optimized_n_jobs(py::object n_jobs, py::object no_outputs) {
    return vb::optimized_n_jobs(n_jobs, no_outputs, this_module.get("cpu_count"));
}

py::object get_max_lookback(py::object lookback_win) { return vb::max_lookback(lookback_win); }

}  // namespace velmora::period_probe
