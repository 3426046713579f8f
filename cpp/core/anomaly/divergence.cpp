/*
 * Compares Gaussian models, and scores rows against one, with dense linear algebra on row-major d
 * x d arrays. The log-determinant routine feeds both the full KL divergence and the likelihood,
 * while the Jacobi eigenvalue routine serves the spectral distance alone. Elimination and rotation
 * work on copies, so the callers' matrices stay as they were. A singular matrix given to the
 * log-determinant becomes NaN, which carries through the sums to the result instead of raising an
 * error.
 */
#include "core/anomaly/divergence.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/numeric/npexact.hpp"

namespace velmora::core::anomaly {

using numeric::kNaN;

namespace {
constexpr double kTwoPi = 2.0 * 3.141592653589793;

// Eigenvalues of a symmetric d x d matrix (copied) by cyclic Jacobi rotations.
std::vector<double> symmetric_eigenvalues(std::vector<double> A, std::size_t d) {
    // Zeroing one pair can refill another that was zeroed before, so whole sweeps repeat until the
    // squared entries above the diagonal sum to less than 1e-30, an absolute bound, or 100 sweeps
    // are done.
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0;
        for (std::size_t p = 0; p < d; ++p)
            for (std::size_t q = p + 1; q < d; ++q) off += A[p * d + q] * A[p * d + q];
        if (off < 1e-30) break;
        for (std::size_t p = 0; p < d; ++p) {
            for (std::size_t q = p + 1; q < d; ++q) {
                const double apq = A[p * d + q];
                if (apq == 0.0) continue;
                // The angle is chosen to make entry (p, q) zero, and the smaller root t keeps it
                // within 45 degrees. For [[2, 1], [1, 2]], theta = 0 and t = 1, so c = s = 0.7071
                // and the diagonal becomes 1 and 3.
                const double theta = (A[q * d + q] - A[p * d + p]) / (2.0 * apq);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (std::size_t k = 0; k < d; ++k) {
                    const double akp = A[k * d + p], akq = A[k * d + q];
                    A[k * d + p] = c * akp - s * akq;
                    A[k * d + q] = s * akp + c * akq;
                }
                // The rows are rotated from the columns just updated. Both halves are needed: one
                // alone would not preserve the eigenvalues or the symmetry.
                for (std::size_t k = 0; k < d; ++k) {
                    const double apk = A[p * d + k], aqk = A[q * d + k];
                    A[p * d + k] = c * apk - s * aqk;
                    A[q * d + k] = s * apk + c * aqk;
                }
            }
        }
    }
    std::vector<double> ev(d);
    for (std::size_t k = 0; k < d; ++k) ev[k] = A[k * d + k];
    return ev;
}
}  // namespace

double log_abs_det(const double* A, std::size_t d) {
    std::vector<double> a(A, A + d * d);
    double logdet = 0.0;
    for (std::size_t c = 0; c < d; ++c) {
        std::size_t piv = c;
        for (std::size_t r = c + 1; r < d; ++r)
            if (std::fabs(a[r * d + c]) > std::fabs(a[piv * d + c])) piv = r;
        const double pv = a[piv * d + c];
        // The negated test catches a NaN pivot as well as a zero one.
        if (!(std::fabs(pv) > 0.0)) return kNaN;
        if (piv != c)
            for (std::size_t k = 0; k < d; ++k) std::swap(a[c * d + k], a[piv * d + k]);
        // Adding logarithms avoids the overflow or underflow a product of many pivots could meet.
        // Row swaps only flip the sign, which is dropped: [[0, 2], [3, 1]] has pivots 3 and 2 and
        // gives ln 6, though its determinant is -6.
        logdet += std::log(std::fabs(pv));
        for (std::size_t r = c + 1; r < d; ++r) {
            const double f = a[r * d + c] / pv;
            if (f == 0.0) continue;
            for (std::size_t k = c; k < d; ++k) a[r * d + k] -= f * a[c * d + k];
        }
    }
    return logdet;
}

double conditional_kl(const double* Pa, const double* Pb, const double* expect, std::size_t d, std::size_t i) {
    const double pa = Pa[i * d + i], pb = Pb[i * d + i];
    const double var_a = 1.0 / pa, var_b = 1.0 / pb;
    // Difference of the two regression vectors of x_i on the other attributes.
    std::vector<double> w(d, 0.0);
    for (std::size_t k = 0; k < d; ++k)
        if (k != i) w[k] = -Pa[i * d + k] / pa + Pb[i * d + k] / pb;
    double spread = 0.0;  // E[(mu_a - mu_b)^2] = w^T E w over the other attributes
    for (std::size_t k = 0; k < d; ++k) {
        if (k == i || w[k] == 0.0) continue;
        double s = 0.0;
        for (std::size_t l = 0; l < d; ++l)
            if (l != i) s += expect[k * d + l] * w[l];
        spread += w[k] * s;
    }
    // Needs positive diagonal entries in both precisions. With equal regressions, pa = 1 and pb =
    // 2, this is 0.5 ln 0.5 + 1 - 0.5 = 0.153; swapping the models gives 0.097, so the order of
    // the arguments matters.
    return 0.5 * std::log(var_b / var_a) + (var_a + spread) / (2.0 * var_b) - 0.5;
}

double gaussian_kl(const double* Sa, const double* ma, const double* Sb, const double* Pb, const double* mb,
                   std::size_t d) {
    double trace = 0.0, quad = 0.0;
    // Only the diagonal of Pb Sa is summed, so the product matrix is never formed. Pb serves the
    // products and Sb only the determinant, so the result is a KL divergence only if they are
    // inverses of each other.
    for (std::size_t r = 0; r < d; ++r)
        for (std::size_t c = 0; c < d; ++c) trace += Pb[r * d + c] * Sa[c * d + r];
    for (std::size_t r = 0; r < d; ++r) {
        double s = 0.0;
        for (std::size_t c = 0; c < d; ++c) s += Pb[r * d + c] * (mb[c] - ma[c]);
        quad += (mb[r] - ma[r]) * s;
    }
    return 0.5 * (trace + quad - static_cast<double>(d) + log_abs_det(Sb, d) - log_abs_det(Sa, d));
}

double frobenius_distance(const double* A, const double* B, std::size_t d) {
    double s = 0.0;
    for (std::size_t k = 0; k < d * d; ++k) s += (A[k] - B[k]) * (A[k] - B[k]);
    return std::sqrt(s);
}

double spectral_distance(const double* A, const double* B, std::size_t d) {
    // Largest singular value of D = A - B: the square root of the largest eigenvalue of D^T D.
    std::vector<double> D(d * d), G(d * d, 0.0);
    for (std::size_t k = 0; k < d * d; ++k) D[k] = A[k] - B[k];
    // D need not be symmetric, but D^T D is, as the Jacobi routine requires.
    for (std::size_t r = 0; r < d; ++r)
        for (std::size_t c = 0; c < d; ++c) {
            double s = 0.0;
            for (std::size_t k = 0; k < d; ++k) s += D[k * d + r] * D[k * d + c];
            G[r * d + c] = s;
        }
    // std::max(top, NaN) returns top, so without this check a NaN input would come out as a
    // distance of 0.
    for (double v : G)
        if (std::isnan(v)) return kNaN;
    const std::vector<double> ev = symmetric_eigenvalues(std::move(G), d);
    // Starting at 0 also absorbs slightly negative eigenvalues left by rounding, which would make
    // the square root NaN.
    double top = 0.0;
    for (double v : ev) top = std::max(top, v);
    return std::sqrt(top);
}

double negative_log_likelihood(const double* X, std::size_t n, std::size_t d, const double* P, const double* location) {
    std::vector<double> C(d * d, 0.0), z(d);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < d; ++k) z[k] = X[i * d + k] - location[k];
        for (std::size_t r = 0; r < d; ++r)
            for (std::size_t c = 0; c < d; ++c) C[r * d + c] += z[r] * z[c];
    }
    double fit = 0.0;
    // For symmetric matrices the sum of elementwise products is the trace of C P, the mean squared
    // Mahalanobis distance of the rows. Rows 1 and -1 with d = 1, P = 1 and location 0 give fit =
    // 1 and a result of 1.419.
    for (std::size_t k = 0; k < d * d; ++k) fit += (C[k] / static_cast<double>(n)) * P[k];
    return 0.5 * (fit - log_abs_det(P, d) + static_cast<double>(d) * std::log(kTwoPi));
}

double mahalanobis_squared(const double* x, const double* P, const double* location, std::size_t d) {
    // Cannot be negative as long as P is positive semidefinite. No square root is taken: an offset
    // of (1, 2) under the identity gives 5.
    double q = 0.0;
    for (std::size_t r = 0; r < d; ++r) {
        double s = 0.0;
        for (std::size_t c = 0; c < d; ++c) s += P[r * d + c] * (x[c] - location[c]);
        q += (x[r] - location[r]) * s;
    }
    return q;
}

}  // namespace velmora::core::anomaly
