// velmora.deps.zarn.utils.distance_metric_utils: distances between a window's Gaussian
// model and the training model, one real number each (core/anomaly/divergence.hpp).
// Covariances and precisions are d x d; the sliding-window scores of the graphical model
// call these by metric name.
#include <string>

#include "bind/toolkit.hpp"
#include "core/anomaly/divergence.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
namespace ca = velmora::core::anomaly;

namespace velmora::distance_metric_utils {
// Checks and converts the Python arguments of six distance and score functions, then hands their
// double buffers to the numeric kernels in velmora::core::anomaly. Each function first passes one
// matrix through square, which fixes the number of attributes d, and then measures the other
// arrays against that d. The arrays stay in local variables until the kernel returns, because the
// kernels receive bare pointers into them. A shape that does not fit raises a Python error before
// a kernel runs.
vb::ModuleRef this_module;

namespace {

// A d x d matrix (a single number counts as 1 x 1).
vb::DoubleArray square(py::handle m, const char* name, std::size_t& d) {
    // d is written only after the shape has been accepted, so callers read it once this returns.
    vb::DoubleArray a = vb::as_doubles(m);
    // A bare 4.0 or a list of one value becomes [[4.0]] with d = 1. A flat array of four values is
    // not folded into 2 x 2; it fails the next test.
    if (a.ndim() == 0 || (a.ndim() == 1 && a.size() == 1)) {
        d = 1;
        return vb::as_doubles(a.attr("reshape")(1, 1));
    }
    // The dimension count is tested first because shape(1) is out of range for a one-dimensional
    // array.
    if (a.ndim() != 2 || a.shape(0) != a.shape(1))
        vb::raise(vb::exc_ValueError(), std::string(name) + " must be a square matrix, got shape " +
                                            py::repr(a.attr("shape")).cast<std::string>());
    d = static_cast<std::size_t>(a.shape(0));
    return a;
}

// Applies the checks of square, then holds the result to the attribute count an earlier matrix
// fixed: with d = 3, a 2 x 2 matrix or a bare number is refused.
vb::DoubleArray square_of(py::handle m, const char* name, std::size_t d) {
    std::size_t got = 0;
    vb::DoubleArray a = square(m, name, got);
    if (got != d)
        vb::raise(vb::exc_ValueError(), std::string(name) + " has " + std::to_string(got) +
                                            " attributes where the other matrices have " + std::to_string(d));
    return a;
}

vb::DoubleArray vector_of(py::handle v, const char* name, std::size_t d) {
    vb::DoubleArray a = vb::as_doubles(v);
    // Only the total number of values counts, not the layout: for d = 3, arrays of shape (3), (1,
    // 3) and (3, 1) all pass.
    if (static_cast<std::size_t>(a.size()) != d)
        vb::raise(vb::exc_ValueError(),
                  std::string(name) + " must hold " + std::to_string(d) + " values, got " + std::to_string(a.size()));
    return a;
}

std::size_t attribute(py::handle i, std::size_t d) {
    const long long k = vb::to_index(i);
    // Positions are zero-based and a negative one does not count from the end as in Python: with d
    // = 3, 0 to 2 pass while -1 and 3 raise IndexError.
    if (k < 0 || static_cast<std::size_t>(k) >= d)
        vb::raise(vb::exc_IndexError(),
                  "attribute " + std::to_string(k) + " is out of range for " + std::to_string(d) + " attributes");
    return static_cast<std::size_t>(k);
}

py::object number(double v) { return vb::host_float(v); }

py::object kl_divergence(py::object train_cov, py::object train_prec, py::object test_cov, py::object test_prec,
                         py::object i) {
    std::size_t d = 0;
    vb::DoubleArray St = square(train_cov, "train_covariance", d);
    vb::DoubleArray Pt = square_of(train_prec, "train_precision", d);
    // Checked for shape alone and then dropped: the kernel works from the two precisions and the
    // training covariance.
    square_of(test_cov, "test_covariance", d);
    vb::DoubleArray Pw = square_of(test_prec, "test_precision", d);
    // The first precision is the one the divergence starts from, the second the one it is measured
    // against; swapping them gives a different number.
    return number(ca::conditional_kl(Pt.data(), Pw.data(), St.data(), d, attribute(i, d)));
}

// Runs the divergence of kl_divergence both ways and takes the mean, so exchanging the training
// and test arguments leaves the result the same. Directions of 0.2 and 0.6 give 0.4.
py::object stochastic_proximity(py::object train_cov, py::object train_prec, py::object test_cov, py::object test_prec,
                                py::object i, py::object train_sample_cov, py::object test_sample_cov) {
    std::size_t d = 0;
    // The model covariances only fix and confirm d here; the averaging uses the two sample
    // covariances instead.
    square(train_cov, "train_covariance", d);
    vb::DoubleArray Pt = square_of(train_prec, "train_precision", d);
    square_of(test_cov, "test_covariance", d);
    vb::DoubleArray Pw = square_of(test_prec, "test_precision", d);
    vb::DoubleArray Ct = square_of(train_sample_cov, "train_sample_cov", d);
    vb::DoubleArray Cw = square_of(test_sample_cov, "test_sample_cov", d);
    const std::size_t k = attribute(i, d);
    // Symmetric: each direction averaged over the other attributes as its own data spread them.
    return number(0.5 * (ca::conditional_kl(Pt.data(), Pw.data(), Ct.data(), d, k) +
                         ca::conditional_kl(Pw.data(), Pt.data(), Cw.data(), d, k)));
}

py::object kl_between_distributions(py::object train_cov, py::object train_prec, py::object test_cov,
                                    py::object test_prec, py::object train_mean, py::object test_mean) {
    std::size_t d = 0;
    vb::DoubleArray St = square(train_cov, "train_covariance", d);
    // The divergence from the training Gaussian to the test Gaussian needs the inverse of the test
    // covariance only, so this precision is checked for shape and not passed on.
    square_of(train_prec, "train_precision", d);
    vb::DoubleArray Sw = square_of(test_cov, "test_covariance", d);
    vb::DoubleArray Pw = square_of(test_prec, "test_precision", d);
    vb::DoubleArray mt = vector_of(train_mean, "train_mean", d);
    vb::DoubleArray mw = vector_of(test_mean, "test_mean", d);
    return number(ca::gaussian_kl(St.data(), mt.data(), Sw.data(), Pw.data(), mw.data(), d));
}

py::object error_norm(py::object cov_a, py::object cov_b, py::object norm) {
    std::size_t d = 0;
    vb::DoubleArray A = square(cov_a, "comp_cov", d);
    vb::DoubleArray B = square_of(cov_b, "base_cov", d);
    // Both shapes have been checked by now, so a size mismatch is reported ahead of an unknown
    // norm. For a difference of diag(3, 4) the Frobenius norm is 5 and the spectral norm is 4.
    if (vb::is_text(norm, "frobenius")) return number(ca::frobenius_distance(A.data(), B.data(), d));
    if (vb::is_text(norm, "spectral")) return number(ca::spectral_distance(A.data(), B.data(), d));
    vb::raise(vb::exc_NotImplementedError(),
              "norm must be \"frobenius\" or \"spectral\", got " + py::repr(norm).cast<std::string>());
}

py::object score(py::object X, py::object precision, py::object location) {
    std::size_t d = 0;
    vb::DoubleArray P = square(precision, "precision", d);
    vb::DoubleArray mu = vector_of(location, "location", d);
    vb::DoubleArray x = vb::as_doubles(X);
    // A single point has to come as a 1 x d array; a flat array is refused even when its length is
    // d.
    if (x.ndim() != 2 || static_cast<std::size_t>(x.shape(1)) != d)
        vb::raise(vb::exc_ValueError(), "X must be a two-dimensional array of " + std::to_string(d) + " columns");
    const auto n = static_cast<std::size_t>(x.shape(0));
    // The score is a mean over the rows, which has no value when there are none.
    if (n == 0) vb::raise(vb::exc_ValueError(), "X has no rows");
    return number(ca::negative_log_likelihood(x.data(), n, d, P.data(), mu.data()));
}

py::object mahalanobis(py::object x, py::object precision, py::object location) {
    std::size_t d = 0;
    vb::DoubleArray P = square(precision, "precision", d);
    vb::DoubleArray mu = vector_of(location, "location", d);
    vb::DoubleArray point = vb::as_doubles(x);
    std::vector<double> v(d);
    // With d = 3, a point of 2.0 becomes (2, 2, 2); against a zero location and an identity
    // precision the result is 4 + 4 + 4 = 12, with no root taken.
    if (point.size() == 1)
        v.assign(d, point.data()[0]);  // one level for every attribute
    else if (static_cast<std::size_t>(point.size()) == d)
        v.assign(point.data(), point.data() + d);
    else
        vb::raise(vb::exc_ValueError(),
                  "the point must hold 1 or " + std::to_string(d) + " values, got " + std::to_string(point.size()));
    return number(ca::mahalanobis_squared(v.data(), P.data(), mu.data(), d));
}

}  // namespace
}  // namespace velmora::distance_metric_utils

PYBIND11_MODULE(distance_metric_utils, m) {
    using namespace velmora::distance_metric_utils;
    this_module.set(m);
    // The order matches the first four parameters of the three functions registered through
    // models.
    const char* four[] = {"train_covariance", "train_precision", "test_covariance", "test_precision"};
    // Puts the shared four names first and the function's own parameters after them, as the C++
    // signatures do.
    auto models = [&](std::initializer_list<vb::Param> more) {
        vb::Params p;
        for (const char* n : four) p.push_back(vb::arg(n));
        p.insert(p.end(), more.begin(), more.end());
        return p;
    };
    vb::def(m, "compute_KL_divergence", models({vb::arg("i")}), &kl_divergence,
            "KL divergence, for attribute i, from its conditional Gaussian given the other attributes\n"
            "under the training precision to that under the window precision, averaged over the\n"
            "other attributes distributed as the training covariance says.");
    vb::def(m, "compute_stochstic_proximity_scorers",
            models({vb::arg("i"), vb::arg("train_sample_cov"), vb::arg("test_sample_cov")}), &stochastic_proximity,
            "Symmetric conditional KL divergence of attribute i: the mean of both directions, each\n"
            "averaged over the other attributes as the sample covariance of its own data spreads them.");
    vb::def(m, "compute_KL_divergence_between_distribution", models({vb::arg("train_mean"), vb::arg("test_mean")}),
            &kl_between_distributions, "KL(N(train_mean, train_covariance) || N(test_mean, test_covariance)).");
    vb::def(m, "compute_error_norm", {vb::arg("comp_cov"), vb::arg("base_cov"), vb::arg("norm", "frobenius")},
            &error_norm, "Frobenius or spectral norm of comp_cov - base_cov.");
    vb::def(m, "compute_score", {vb::arg("X"), vb::arg("precision"), vb::arg("location")}, &score,
            "Negative mean Gaussian log-likelihood of the rows of X under N(location, precision^-1).");
    vb::def(m, "compute_mahalanobis", {vb::arg("x"), vb::arg("precision"), vb::arg("location")}, &mahalanobis,
            "Squared Mahalanobis distance of the point x (1 value, taken for every attribute, or d\n"
            "values) from location under the precision.");
}
