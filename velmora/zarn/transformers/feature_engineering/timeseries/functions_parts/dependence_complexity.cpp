// Complexity features: approximate_entropy, katz_fd and petrosian_fd.
#include "dependence_common.hpp"

#include "core/features/approximate_entropy.hpp"
#include "core/features/fractal.hpp"

namespace velmora::features_module::dependence {

namespace cf = velmora::core::features;

namespace {

// Above this many values the quadratic template comparison runs without the GIL.
constexpr std::size_t kReleaseFrom = 2000;

}  // namespace

void register_complexity(py::module_& m) {
    def_feature(
        m, "approximate_entropy", {p_x(), vb::arg("m", 1), vb::arg("r", py::float_(0.2)), p_ignore_nan()},
        [](py::handle x, py::handle m_, py::handle r_, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            long long m = 0;
            if (!as_index(m_, m)) raise_not_integer(m_);
            // runs of no value have no distance to compare
            if (m < 1) vb::raise(vb::exc_ValueError(), "m must be a positive integer, got " + std::to_string(m));
            // a series no longer than m has no template of length m + 1 (or none at all)
            if (static_cast<unsigned long long>(m) >= s.n) return nan_guard();
            const double r = PyFloat_AsDouble(r_.ptr());
            if (r == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            double result = 0.0;
            if (s.n >= kReleaseFrom) {
                py::gil_scoped_release release;
                result = cf::approximate_entropy(s.data, s.n, static_cast<std::size_t>(m), r);
            } else {
                result = cf::approximate_entropy(s.data, s.n, static_cast<std::size_t>(m), r);
            }
            return np_float(result);
        },
        doc("Computes the approximate entropy of an array.",
            {doc_x(), doc_param("m", "integer", "length of the compared runs."),
             doc_param("r", "float", "tolerance: the largest distance at which two runs count as similar."),
             doc_ignore_nan()},
            "float."));

    def_feature(
        m, "petrosian_fd", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            return np_float(cf::petrosian_fd(s.data, s.n));
        },
        doc("Computes the Petrosian fractal dimension of an array.", {doc_x(), doc_ignore_nan()}, "float."));

    def_feature(
        m, "katz_fd", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            // a single value has no step, so no curve to measure
            if (s.n < 2) return nan_guard();
            return np_float(cf::katz_fd(s.data, s.n));
        },
        doc("Computes the Katz fractal dimension of an array.", {doc_x(), doc_ignore_nan()}, "float."));
}

}  // namespace velmora::features_module::dependence
