// Arithmetic of an ensemble of fitted regressors: the time-ordered holdout that ranks
// them, their validation error, the weighted combination of their predictions and the
// bounds around it (the percentiles across members are core/stats/pooling's).
//
// Member predictions are laid out member-major: preds[member * cells + cell], where a
// member's cells are its n rows by k outputs, row-major (cell = row * k + output).
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::core::ensemble {

// Rows held out at the end of n time-ordered rows for validation: floor(n * fraction),
// at least 1, provided at least `min_train` rows stay before them; 0 (no holdout) when
// that cannot be met or the fraction is not in (0, 1).
std::size_t holdout_rows(std::size_t n, double fraction, std::size_t min_train);

// Mean squared error of `count` predictions against the truth; +inf when a prediction
// is NaN or infinite (such a model must rank last, not win on a NaN comparison), NaN
// for count == 0.
double mean_squared_error(const double* pred, const double* truth, std::size_t count);

// out[row * k + j] = intercept[j] + sum over members m of weight[m * k + j] * member m's
// cell (row, j): one linear combination per output.  Equal weights 1/M and zero
// intercepts give the plain mean (voting).
void combine_members(const double* preds, std::size_t members, std::size_t rows, std::size_t k, const double* weight,
                     const double* intercept, double* out);

// Widens each band so that it holds the point value (NaN points leave it as it is).
void enclose(const double* point, std::size_t cells, double* low, double* high);

// `total` items dealt out to `parts` takers as evenly as possible, the first takers
// getting one more when it does not divide (some get 0 when total < parts).
std::vector<std::size_t> even_shares(std::size_t total, std::size_t parts);

}  // namespace velmora::core::ensemble
