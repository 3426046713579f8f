// Row scores of the anomaly scorers: the conditional-Gaussian score of every value given
// the other values of its row, the nearest-neighbour distance score (log of the mean
// distance, with the batch neighbours of the "efficient" mode), and the z-score labels.
// Matrices are row-major.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::core::anomaly {

// out[i, j] = 0.5 ln(2 pi / P_jj) + 0.5 (P x_i)_j (x_i^T P)_j / P_jj^2 for the rows x_i of
// X (n x d) and the precision P (d x d).  A row holding NaN scores NaN in every attribute.
void conditional_scores(const double* X, std::size_t n, std::size_t d, const double* P, double* out);

// Each row's training distances (m x a, ascending) joined with its batch distances
// (m x b, ascending): out (m x k, k <= a + b) holds the k smallest of the a + b values of
// each row, ascending.
void merge_nearest(const double* train, std::size_t a, const double* batch, std::size_t b, std::size_t m, std::size_t k,
                   double* out);

// out[i] = ln(mean of the k distances of row i of D (m x k)); zero[i] is set when that
// mean is exactly 0 (ln gives -inf there: the row coincides with its neighbours).
void log_mean_distance(const double* D, std::size_t m, std::size_t k, double* out, std::vector<char>& zero);

// The score given to rows whose mean neighbour distance is 0: the lowest finite value of
// scores[0..n) and of floor_candidates[0..f) (0.0 when none is finite).
double lowest_finite(const double* scores, std::size_t n, const double* floor_candidates, std::size_t f);

// Labels of the z-score rule: z = (s - mean) / std; 1.0 when |z| < threshold or z == 0,
// -1.0 otherwise, NaN where z is NaN.
void zscore_labels(const double* s, std::size_t n, double mean, double std, double threshold, double* out);

// Standardises the columns of X (n x d rows without NaN) into out as scikit-learn's
// preprocessing.scale does: each column minus its mean, divided by its population
// standard deviation (a deviation below 10 machine epsilons counts as 1), with the same
// correcting passes when a column's mean is not within 1e-8 of 0 after centring or after
// scaling.  Column sums run over the rows in order, as numpy reduces a C-ordered table
// along its first axis.
void standardise_columns(const double* X, std::size_t n, std::size_t d, double* out);

// Row-wise mean of (A - B)^2 over k columns (A, B: m x k).
void row_mean_squared_error(const double* A, const double* B, std::size_t m, std::size_t k, double* out);

// A key for each of n samples: the row i of W (n x w) followed by the row i of y (n x k),
// hashed bit for bit (-0.0 as 0.0), so that equal samples get equal keys.
void sample_keys(const double* W, std::size_t n, std::size_t w, const double* y, std::size_t k, std::uint64_t* out);

// For each of the n samples whose key is among the m known keys, scores[i] becomes the
// score known for that key (the first sample holding it); returns how many were replaced.
std::size_t replace_known(const std::uint64_t* keys, std::size_t n, const std::uint64_t* known, std::size_t m,
                          const double* known_scores, double* scores);

}  // namespace velmora::core::anomaly
