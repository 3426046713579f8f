#include "core/numeric/dense.hpp"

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
        if (!(best > 1e-300)) return false;
        if (piv != c) {
            for (std::size_t j = 0; j < n; ++j) std::swap(A[c * n + j], A[piv * n + j]);
            std::swap(b[c], b[piv]);
        }
        const double inv = 1.0 / A[c * n + c];
        for (std::size_t r = c + 1; r < n; ++r) {
            const double f = A[r * n + c] * inv;
            if (f == 0.0) continue;
            for (std::size_t j = c; j < n; ++j) A[r * n + j] -= f * A[c * n + j];
            b[r] -= f * b[c];
        }
    }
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

}  // namespace velmora::core::numeric
