// Small dense linear algebra for model estimation: systems of a few dozen unknowns,
// least squares through the normal equations with a pivot test that drops collinear
// columns instead of dividing by (nearly) zero.
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::core::numeric {

// Solves A x = b in place (A is n x n row-major, overwritten; b becomes x) by Gaussian
// elimination with partial pivoting.  Returns false when a pivot is (numerically) zero.
bool solve_dense(double* A, double* b, std::size_t n);

// Solves the symmetric positive semi-definite system S x = r (S is k x k row-major,
// copied) by a Cholesky factorisation that skips pivots below rel_tol times the
// column's diagonal: those unknowns are set to 0.  Returns the number of unknowns kept.
std::size_t solve_spd_skipping(const double* S, const double* r, std::size_t k, double* x, double rel_tol = 1e-10);

// Ordinary least squares y ~ Z beta for Z n x k column-major.  Collinear columns get a
// zero coefficient.  Returns the residual sum of squares.
double least_squares(const double* Z, std::size_t n, std::size_t k, const double* y, std::vector<double>& beta);

// Householder QR of Z (n x k column-major, n >= k), applied to y as well: Z's upper
// triangle becomes R (its diagonal also in rdiag, k values) and y becomes Q'y.  The
// residual sum of squares of y on the first j columns is then the sum of (Q'y)_i^2 over
// i >= j, so one factorisation gives every nested model of a column order; and without
// forming Z'Z the condition number is not squared.  Returns false when n < k.
bool householder_qr(double* Z, std::size_t n, std::size_t k, double* y, double* rdiag);

// a . b over [0, n) with four interleaved accumulators, so the additions are not one
// chain of dependent operations.
double dot4(const double* a, const double* b, std::size_t n);

}  // namespace velmora::core::numeric
