// The transforms of the feature module that return a whole array: element-wise
// transforms, differences and quantization.
#include "change_common.hpp"

#include "core/features/differences.hpp"
#include "core/features/transforms.hpp"
#include "core/stats/differencing.hpp"

namespace velmora::functions::change {

namespace cf = velmora::core::features;

namespace {

// An element-wise transform: an array of the series' length, NaN for an empty series.
template <class K>
void def_elementwise(py::module_& m, const char* name, K kernel, const char* summary) {
    // The output array is created before the kernel runs because building a Python object needs
    // the GIL. Inside without_gil the kernel touches only raw pointers and a length, so a kernel
    // passed here must not use the Python API. It must also fill all s.n slots itself, since
    // nothing here sets them beforehand.
    def_feature(
        m, name, {p_x(), p_ignore_nan()},
        [kernel](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            vb::DoubleArray out = vb::new_doubles(s.n);
            double* o = out.mutable_data();
            vb::without_gil(s.n, [&] { kernel(s.data, s.n, o); });
            return std::move(out);
        },
        doc(summary, {doc_x(), doc_ignore_nan()}, "numpy array."));
}

// identity is the exception in this group: it skips prepare, so it takes no ignore_nan and has no
// guard for an empty series. The other features here go through prepare first and give the NaN
// guard when no value is left.
void register_elementwise(py::module_& m) {
    def_feature(
        m, "identity", {p_x()},
        [](py::handle x) -> py::object {
            // numpy.array(x) is the conversion, but a pandas Series (and any container that
            // hands numpy its own buffer, ignoring the copy asked for) comes back as that
            // very buffer: the copy is an array of its own, so writing into it never changes
            // the caller's series.
            return vb::owned_array(x);
        },
        doc("Returns a copy of the input as an array.", {{"x", "numpy array", true, "array of integers."}},
            "numpy array."));

    def_elementwise(m, "z_score", cf::z_score, "Computes the z-scores of an array.");
    def_elementwise(m, "fisher", cf::fisher,
                    "Computes the Fisher transform (artanh) of an array.\n\n"
                    "Values are clipped to [1e-8 - 1, 1 - 1e-8] first: values outside (-1, 1), the\n"
                    "infinities included, give about -9.557 or 9.557, not NaN or an infinity.");
    def_elementwise(m, "ans_combe", cf::ans_combe, "Computes the Anscombe transform of an array.");
    def_elementwise(m, "logit", cf::logit, "Computes the logit of an array.");

    // Box-Cox needs two more numbers than def_elementwise hands to a kernel, so it repeats that
    // body with them captured. The empty-series guard comes before i_lambda is read: an empty
    // series gives NaN whatever i_lambda holds.
    def_feature(
        m, "box_cox", {p_x(), vb::arg("i_lambda", 1), p_ignore_nan()},
        [](py::handle x, py::handle i_lambda, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            const double lambda = vb::number_arg(i_lambda, "i_lambda").value;
            // The floor is fetched on each call and before the GIL is given up, so the kernel
            // works with a plain double.
            const double floor = leps();
            vb::DoubleArray out = vb::new_doubles(s.n);
            double* o = out.mutable_data();
            vb::without_gil(s.n, [&] { cf::box_cox(s.data, s.n, lambda, floor, o); });
            return std::move(out);
        },
        doc("Computes the Box-Cox transform of an array, values floored at LEPS.",
            {doc_x(), doc_param("i_lambda", "float", "the Box-Cox exponent; the logarithm when |i_lambda| <= 0.01."),
             doc_ignore_nan()},
            "numpy array."));
}

// The three features differ in the shape of their result: for n values, differencing returns n - 1
// doubles, relative_differencing n doubles and quantize n 64-bit integers.
void register_differences(py::module_& m) {
    def_feature(
        m, "differencing", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            // Three values give two differences, and a single value gives an array of length 0,
            // not NaN. The guard above is what keeps s.n - 1 from going below zero.
            vb::DoubleArray out = vb::new_doubles(s.n - 1);
            double* o = out.mutable_data();
            vb::without_gil(s.n, [&] { velmora::core::stats::first_differences(s.data, s.n, o); });
            return std::move(out);
        },
        doc("Computes the first differences of an array.", {doc_x(), doc_ignore_nan()}, "numpy array."));

    def_feature(
        m, "relative_differencing", {p_x(), p_ignore_nan()},
        [](py::handle x, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            const double floor = leps();
            // Full length, one slot more than differencing allocates, because the first slot holds
            // the 0.0 that stands for the value without a predecessor.
            vb::DoubleArray out = vb::new_doubles(s.n);
            double* o = out.mutable_data();
            vb::without_gil(s.n, [&] { cf::relative_differencing(s.data, s.n, floor, o); });
            return std::move(out);
        },
        doc("Computes the relative first differences of an array (the first one 0.0), values of magnitude at most "
            "LEPS taken as LEPS, clipped to [-1e8, 1e8]; a missing value gives a missing difference.",
            {doc_x(), doc_ignore_nan()}, "numpy array."));

    def_feature(
        m, "quantize", {p_x(), vb::arg("quantiles", 50), p_ignore_nan()},
        [](py::handle x, py::handle quantiles, py::handle ignore_nan) -> py::object {
            Series s = prepare(x, ignore_nan);
            if (s.n < 1) return nan_guard();
            // Read only after the empty-series guard, so a wrong quantiles goes unnoticed on an
            // empty series. The original handle is passed along with the parsed number.
            const long long levels = vb::integer_of(vb::number_arg(quantiles, "quantiles"), quantiles);
            if (levels <= 0)
                vb::raise(vb::exc_ValueError(),
                          "quantiles must be a positive number of levels, got " + std::to_string(levels));
            // The upper bound depends on the length of the prepared series, so it can be tested
            // only after prepare. Together with the check above, it means the kernel sees only 1
            // <= levels <= count_limit(s.n).
            if (levels > vb::count_limit(s.n)) vb::raise_too_large("quantiles", quantiles, vb::count_limit(s.n));
            // The results are level indices, not values of the series, hence an integer array
            // where the other transforms return doubles.
            py::array_t<std::int64_t> out(static_cast<py::ssize_t>(s.n));
            std::int64_t* o = out.mutable_data();
            vb::without_gil(s.n, [&] { cf::quantize(s.data, s.n, levels, o); });
            // The lambda returns py::object, so the move hands over the array's reference instead
            // of taking a second one.
            return std::move(out);
        },
        doc("Replaces each value of an array by the index of the nearest of its quantile levels.",
            {doc_x(), doc_param("quantiles", "integer", "number of quantile levels (default 50)."), doc_ignore_nan()},
            "numpy array."));
}

}  // namespace

void register_transforms(py::module_& m) {
    register_elementwise(m);
    register_differences(m);
}

}  // namespace velmora::functions::change
