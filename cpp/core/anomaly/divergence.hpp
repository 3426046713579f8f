// Distances between two Gaussian models of the same d attributes (covariance S and
// precision P, row-major d x d), used to compare a window's model with a training model.
#pragma once

#include <cstddef>

namespace velmora::core::anomaly {

// ln|det A| of a d x d matrix by LU with partial pivoting; NaN when A is singular.
double log_abs_det(const double* A, std::size_t d);

// Per-attribute divergence of the conditional Gaussian of attribute i given the others:
// KL(p_a(x_i | rest) || p_b(x_i | rest)) averaged over rest ~ N(0, E), E the rest x rest
// block of `expect` (d x d).  Model a is (Pa), model b is (Pb): the conditional of i under
// a precision P has variance 1 / P_ii and mean -sum_k P_ik x_k / P_ii.
double conditional_kl(const double* Pa, const double* Pb, const double* expect, std::size_t d, std::size_t i);

// KL(N(ma, Sa) || N(mb, Sb)) with Pb the precision of model b:
// 0.5 (tr(Pb Sa) + (mb - ma)^T Pb (mb - ma) - d + ln det Sb - ln det Sa).
double gaussian_kl(const double* Sa, const double* ma, const double* Sb, const double* Pb, const double* mb,
                   std::size_t d);

// Frobenius norm of A - B.
double frobenius_distance(const double* A, const double* B, std::size_t d);

// Spectral norm (largest singular value) of A - B.
double spectral_distance(const double* A, const double* B, std::size_t d);

// Negative mean Gaussian log-likelihood of the rows of X (n x d) under N(location, P^-1):
// 0.5 (sum(C * P) - ln det P + d ln 2 pi), C the second moment of X about `location`.
double negative_log_likelihood(const double* X, std::size_t n, std::size_t d, const double* P, const double* location);

// Squared Mahalanobis distance (x - location)^T P (x - location).
double mahalanobis_squared(const double* x, const double* P, const double* location, std::size_t d);

}  // namespace velmora::core::anomaly
