// Complexity features: approximate_entropy, katz_fd and petrosian_fd.
#include "dependence_common.hpp"

#include "core/features/approximate_entropy.hpp"
#include "core/features/fractal.hpp"

namespace velmora::functions::dependence {

namespace cf = velmora::core::features;

// The three features need different lengths: petrosian_fd accepts one value, katz_fd needs two,
// and approximate_entropy needs more than m. Shorter series give NaN, not an error.
void register_complexity(py::module_& m) {
    def_feature(
        m, "approximate_entropy", {p_x(), vb::arg("m", 1), vb::arg("r", py::float_(0.2)), p_ignore_nan()},
        [](py::handle x, py::handle m_, py::handle r_, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            long long run = 0;
            // The parameter m is checked after the empty-series guard but before the length test.
            // An empty series gives NaN even with m = 0, while any other series raises for it.
            if (!vb::try_index(m_, run)) vb::raise_not_integer(m_);
            // runs of no value have no distance to compare
            if (run < 1) vb::raise(vb::exc_ValueError(), "m must be a positive integer, got " + std::to_string(run));
            // a series no longer than m has no template of length m + 1 (or none at all)
            if (static_cast<unsigned long long>(run) >= s.n) return nan_guard();
            // Converted here because reading a Python object needs the GIL, which the computation
            // below may run without. A series too short for m returns before r is looked at.
            const double r = vb::to_real(r_);
            // the template comparison is quadratic in the length
            return vb::np_float(vb::without_gil(vb::work_of(s.n, s.n), [&] {
                // The lambda captures by reference, which works because without_gil hands back its
                // result before s, run and r go out of scope. The numpy float is built only
                // afterwards, outside the lambda.
                return cf::approximate_entropy(s.data, s.n, static_cast<std::size_t>(run), r);
            }));
        },
        doc("Computes the approximate entropy of an array.\n\n"
            "The result is the absolute value |phi(m + 1) - phi(m)|, and r is a tolerance in the\n"
            "units of the array, not scaled by its standard deviation (pass r * numpy.std(x) for\n"
            "the scaled form).\n\n"
            "Cost: a sort (n log n) and one comparison for every pair of runs whose first values\n"
            "lie within r of each other: up to n^2 when r spans most of the values (the scaled\n"
            "tolerance 0.2 std(x) on noise: seconds for 100,000 values), far less for a small r.",
            {doc_x(), doc_param("m", "integer", "length of the compared runs."),
             doc_param("r", "float", "tolerance: the largest distance at which two runs count as similar."),
             doc_ignore_nan()},
            "float."));

    def_feature(
        m, "petrosian_fd", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            // Called directly, without without_gil, and with no minimum length beyond one value.
            return vb::np_float(cf::petrosian_fd(s.data, s.n));
        },
        doc("Computes the Petrosian fractal dimension of an array.\n\n"
            "The sign changes of the first differences are counted without the last pair of\n"
            "differences: at most n - 3 of the n - 2 pairs, so 0, 1, 0 gives 1.0.",
            {doc_x(), doc_ignore_nan()}, "float."));

    def_feature(
        m, "katz_fd", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            // a single value has no step, so no curve to measure
            if (s.n < 2) return nan_guard();
            return vb::np_float(cf::katz_fd(s.data, s.n));
        },
        doc("Computes the Katz fractal dimension of an array.", {doc_x(), doc_ignore_nan()}, "float."));
}

}  // namespace velmora::functions::dependence
