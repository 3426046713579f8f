/*
 * Solves small dense systems and least-squares problems on caller-supplied arrays, with square
 * matrices stored by rows and Z stored by columns. Least squares has two routes: least_squares
 * forms Z'Z and Z'y and passes them to solve_spd_skipping, while householder_qr reflects Z and y
 * directly, with dot4 and axpy_minus as its inner loops. solve_dense is a separate elimination for
 * general square systems. solve_dense and householder_qr work in their input arrays, so a caller
 * that still needs the originals must copy them first.
 */
#include "core/numeric/dense.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora::core::numeric {

bool solve_dense(double* A, double* b, std::size_t n) {
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t piv = c;
        double best = std::fabs(A[c * n + c]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const double v = std::fabs(A[r * n + c]);
            if (v > best) {
                best = v;
                piv = r;
            }
        }
        // Written as a negated test so that a NaN pivot fails too. The bound is absolute, not
        // relative to the size of A's entries. On failure A and b are left partly eliminated.
        if (!(best > 1e-300)) return false;
        if (piv != c) {
            for (std::size_t j = 0; j < n; ++j) std::swap(A[c * n + j], A[piv * n + j]);
            std::swap(b[c], b[piv]);
        }
        const double inv = 1.0 / A[c * n + c];
        for (std::size_t r = c + 1; r < n; ++r) {
            // Taken before the row update, which overwrites A[r * n + c] at j = c.
            const double f = A[r * n + c] * inv;
            if (f == 0.0) continue;
            for (std::size_t j = c; j < n; ++j) A[r * n + j] -= f * A[c * n + j];
            b[r] -= f * b[c];
        }
    }
    // Back substitution from the last row: b[j] for j > c already holds the solution.
    for (std::size_t c = n; c-- > 0;) {
        double s = b[c];
        for (std::size_t j = c + 1; j < n; ++j) s -= A[c * n + j] * b[j];
        b[c] = s / A[c * n + c];
    }
    return true;
}

std::size_t solve_spd_skipping(const double* S, const double* r, std::size_t k, double* x, double rel_tol) {
    // L L' = S restricted to the kept unknowns; a skipped unknown has a zero row in L.
    std::vector<double> L(k * k, 0.0);
    std::vector<char> keep(k, 0);
    std::size_t kept = 0;
    for (std::size_t j = 0; j < k; ++j) {
        double d = S[j * k + j];
        for (std::size_t m = 0; m < j; ++m) d -= L[j * k + m] * L[j * k + m];
        // d is what the kept unknowns leave of the diagonal. For S = [[1, 1], [1, 1]] the second d
        // is 1 - 1 = 0, so that unknown is skipped and column j of L stays zero. The negated tests
        // also skip a NaN, and d > 0 keeps the square root and the division by l valid whatever
        // rel_tol is.
        if (!(d > rel_tol * std::fabs(S[j * k + j])) || !(d > 0.0)) continue;
        keep[j] = 1;
        ++kept;
        const double l = std::sqrt(d);
        L[j * k + j] = l;
        for (std::size_t i = j + 1; i < k; ++i) {
            double s = S[i * k + j];
            for (std::size_t m = 0; m < j; ++m) s -= L[i * k + m] * L[j * k + m];
            L[i * k + j] = s / l;
        }
    }
    std::vector<double> z(k, 0.0);
    for (std::size_t i = 0; i < k; ++i) {
        if (!keep[i]) continue;
        double s = r[i];
        for (std::size_t m = 0; m < i; ++m) s -= L[i * k + m] * z[m];
        z[i] = s / L[i * k + i];
    }
    for (std::size_t i = k; i-- > 0;) {
        if (!keep[i]) {
            x[i] = 0.0;
            continue;
        }
        double s = z[i];
        // Reads L by columns, as L' x = z needs. A skipped unknown can have nonzero entries in its
        // row of L, so its x must already be 0 here.
        for (std::size_t m = i + 1; m < k; ++m) s -= L[m * k + i] * x[m];
        x[i] = s / L[i * k + i];
    }
    return kept;
}

double least_squares(const double* Z, std::size_t n, std::size_t k, const double* y, std::vector<double>& beta) {
    beta.assign(k, 0.0);
    double yy = 0.0;
    for (std::size_t t = 0; t < n; ++t) yy += y[t] * y[t];
    if (k == 0) return yy;
    std::vector<double> S(k * k, 0.0), r(k, 0.0);
    for (std::size_t i = 0; i < k; ++i) {
        const double* zi = Z + i * n;
        for (std::size_t j = 0; j <= i; ++j) {
            const double* zj = Z + j * n;
            double s = 0.0;
            for (std::size_t t = 0; t < n; ++t) s += zi[t] * zj[t];
            S[i * k + j] = S[j * k + i] = s;
        }
        double s = 0.0;
        for (std::size_t t = 0; t < n; ++t) s += zi[t] * y[t];
        r[i] = s;
    }
    solve_spd_skipping(S.data(), r.data(), k, beta.data());
    // The residuals themselves, not yy - beta'r: no cancellation for a near-perfect fit.
    double rss = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        double e = y[t];
        for (std::size_t i = 0; i < k; ++i) e -= Z[i * n + t] * beta[i];
        rss += e * e;
    }
    return rss;
}

double dot4(const double* a, const double* b, std::size_t n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    // The remainder joins s0: for n = 6, elements 0, 4 and 5 land there. The grouping can change
    // the last bits compared with a plain running sum.
    for (; i < n; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

namespace {

// y -= f * v over [0, n)
void axpy_minus(double f, const double* v, double* y, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        y[i] -= f * v[i];
        y[i + 1] -= f * v[i + 1];
        y[i + 2] -= f * v[i + 2];
        y[i + 3] -= f * v[i + 3];
    }
    for (; i < n; ++i) y[i] -= f * v[i];
}

}  // namespace

bool householder_qr(double* Z, std::size_t n, std::size_t k, double* y, double* rdiag) {
    if (n < k) return false;
    for (std::size_t j = 0; j < k; ++j) {
        double* col = Z + j * n;
        // The reflection that maps col[j..n) onto a multiple of the j-th unit vector,
        // scaled against overflow and underflow by the column's largest magnitude.
        double scale = 0.0;
        for (std::size_t i = j; i < n; ++i) scale = std::max(scale, std::fabs(col[i]));
        // Nothing to reflect, and dividing by scale would fail; the zero in rdiag tells the
        // caller.
        if (scale == 0.0) {
            rdiag[j] = 0.0;
            continue;
        }
        double norm2 = 0.0;
        for (std::size_t i = j; i < n; ++i) {
            const double v = col[i] / scale;
            norm2 += v * v;
        }
        double alpha = scale * std::sqrt(norm2);
        // The sign opposite to col[j] makes col[j] - alpha add magnitudes, without cancellation.
        // For (3, 4) alpha is -5, v is (8, 4) and vtv_half is 40.
        if (col[j] > 0) alpha = -alpha;
        // v = col[j..n) - alpha e_j, kept in place; H = I - 2 v v' / (v'v), v'v = 2 alpha (alpha - col[j])
        const double vtv_half = alpha * (alpha - col[j]);
        col[j] -= alpha;
        const std::size_t len = n - j;
        // Earlier columns are already zero from row j down, so the reflection would not change
        // them.
        for (std::size_t c = j + 1; c < k; ++c) {
            double* other = Z + c * n + j;
            axpy_minus(dot4(col + j, other, len) / vtv_half, col + j, other, len);
        }
        axpy_minus(dot4(col + j, y + j, len) / vtv_half, col + j, y + j, len);
        // Only now may v be overwritten, as the updates above read it from col.
        rdiag[j] = alpha;
        col[j] = alpha;
        for (std::size_t i = j + 1; i < n; ++i) col[i] = 0.0;
    }
    return true;
}

}  // namespace velmora::core::numeric
