// Window layouts of the flattening transformers, as lag-matrix plans.
//
// Column roles: feature columns, each with its lags (lag k is the row anchor - 1 - k),
// target columns and look-ahead columns (exogenous columns whose values over the
// horizon are known).  Two layouts:
//
// Flat: one row per window.  X holds, per feature column in order, its lags oldest
// first, then, per look-ahead column, its values at horizon steps 0 .. P-1.  y holds
// the targets step by step: target t of step j at position j*T + t.
//
// Per target: T rows per window, row t for target_columns[t].  X holds the target's
// own lags (its feature entry when it is a feature column, else the window's full
// lookback), then the lags of every feature column that is not a target, then the
// look-ahead values; y holds the target's P horizon values.  Every target must have
// the same number of own lags, so that the rows line up.  segments() names the lag
// blocks (own block first) for the window scaling of lag_matrix.hpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/windows/lag_matrix.hpp"

namespace velmora::core::windows {

struct ColumnLags {
    std::size_t column = 0;
    std::vector<std::size_t> lags;  // distinct lag numbers, any order (laid out oldest first)
};

struct Roles {
    std::vector<ColumnLags> features;
    std::vector<std::size_t> targets;
    std::vector<std::size_t> look_ahead;
    std::size_t horizon = 1;
};

struct Layout {
    std::size_t lookback = 0;  // rows before the anchor the windows need (largest lag + 1)
    Plan x;
    Plan y;
    std::vector<Segment> segments;  // per-target layout: own block, then each exogenous block
};

// Lags 0 .. L-1.
std::vector<std::size_t> lags_upto(std::size_t L);

Layout flat_layout(const Roles& roles, std::size_t n_rows);

// Empty `error` on success; otherwise the reason the roles have no per-target layout.
Layout per_target_layout(const Roles& roles, std::size_t n_rows, std::string& error);

// The per-target rows of each window gathered back into the flat step-by-step layout:
// a block of `block_rows` rows (one per target) of `width` values (one per step) becomes
// one row of block_rows * width values, value (t, j) of the block at position
// j * block_rows + t.  The input is read through a MatrixView of `blocks` rows and
// block_rows * width columns (row b of the view being block b).
Plan regroup_plan(std::size_t blocks, std::size_t block_rows, std::size_t width);

}  // namespace velmora::core::windows
