// Lag frames for scoring a lookback window: for each time step t the values x[t],
// x[t-1], ..., x[t-L+1] as features and x[t+step] as the target, keeping only the
// steps where every one of them exists and is not NaN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::core::stats {

struct LagFrame {
    std::size_t rows = 0;
    std::size_t features = 0;       // max(L, 1): lag 0 ("signal") and lags 1 .. L-1
    std::vector<double> x;          // column-major, rows x features: column j is lag j
    std::vector<double> y;          // rows targets
    std::vector<std::size_t> time;  // the time step t of each row
};

// Number of features of window length `lookback`: values below 1 mean a single
// feature, lag 0.
std::size_t lag_features(std::int64_t lookback);

// The time steps, ascending, whose window of `features` values and whose target
// x[t + step_ahead] (any sign) all exist and are not NaN.
std::vector<std::size_t> lag_frame_steps(const double* x, std::size_t n, std::size_t features, std::int64_t step_ahead);

// The frame of the given time steps, in the order given (each one of lag_frame_steps).
LagFrame lag_frame_at(const double* x, const std::vector<std::size_t>& steps, std::size_t features,
                      std::int64_t step_ahead);

}  // namespace velmora::core::stats
