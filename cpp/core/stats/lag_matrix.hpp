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
    std::size_t features = 0;      // max(L, 1): lag 0 ("signal") and lags 1 .. L-1
    std::vector<double> x;         // column-major, rows x features: column j is lag j
    std::vector<double> y;         // rows targets
    std::vector<std::size_t> time;  // the time step t of each row, ascending
};

// Builds the frame for window length `lookback` (values below 1 mean a single
// feature, lag 0) and target offset `step_ahead` (any sign: the target of step t is
// x[t + step_ahead]).
LagFrame build_lag_frame(const double* x, std::size_t n, std::int64_t lookback, std::int64_t step_ahead);

// The frame's rows at the given row positions, in that order (positions must be < rows).
LagFrame take_rows(const LagFrame& frame, const std::int64_t* positions, std::size_t count);

}  // namespace velmora::core::stats
