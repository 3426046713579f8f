/*
 * Translates column roles into the x and y plans that fill carries out. Both layouts begin with
 * start, which gives the two plans the same anchors and window count, so their rows pair up.
 * Features and look-ahead columns are then appended left to right, and the final cursor becomes
 * the width of x. The per-target layout also records segments for scale_rows and can fail through
 * its error string, while regroup_plan stands apart and rearranges rows already produced per
 * target.
 */
#include "core/windows/layout.hpp"

#include <algorithm>

namespace velmora::core::windows {

namespace {

// Offsets of a lag set, oldest first.
std::vector<std::ptrdiff_t> lag_offsets(std::vector<std::size_t> lags) {
    // The lags arrive by value, so sorting leaves the caller's list alone. Lags {2, 0, 2} reduce
    // to {0, 2} and, walked backwards, give offsets {-3, -1}. A set without gaps comes out
    // consecutive, which fill can copy as a run.
    std::sort(lags.begin(), lags.end());
    lags.erase(std::unique(lags.begin(), lags.end()), lags.end());
    std::vector<std::ptrdiff_t> o;
    o.reserve(lags.size());
    for (auto it = lags.rbegin(); it != lags.rend(); ++it) o.push_back(-1 - static_cast<std::ptrdiff_t>(*it));
    return o;
}

// Lag 4 reads row anchor - 5, so it needs 5 rows before the anchor. Without any lags the result is
// 0.
std::size_t lookback_of(const Roles& roles) {
    std::size_t L = 0;
    for (const ColumnLags& f : roles.features)
        for (std::size_t lag : f.lags) L = std::max(L, lag + 1);
    return L;
}

Layout start(const Roles& roles, std::size_t n_rows, std::size_t rows_per_window) {
    Layout out;
    out.lookback = lookback_of(roles);
    const std::size_t windows = window_count(n_rows, out.lookback, roles.horizon);
    for (Plan* p : {&out.x, &out.y}) {
        // Starting at the lookback puts the oldest lag of window 0 on row 0 of the input.
        p->first_anchor = out.lookback;
        p->windows = windows;
        p->rows_per_window = rows_per_window;
    }
    return out;
}

// Appends a gather of `offsets` of `column` to the end of row `row` of `plan`.
std::size_t append(Plan& plan, std::vector<std::size_t>& row_width, std::size_t row, std::size_t column,
                   std::vector<std::ptrdiff_t> offsets) {
    // row_width is the write cursor of each row. An empty offset list adds no gather and leaves
    // the cursor in place, but the position is still returned.
    const std::size_t pos = row_width[row];
    row_width[row] += offsets.size();
    if (!offsets.empty()) plan.gathers.push_back(Gather{column, std::move(offsets), row, pos, 1});
    return pos;
}

}  // namespace

std::vector<std::size_t> lags_upto(std::size_t L) {
    std::vector<std::size_t> v(L);
    for (std::size_t k = 0; k < L; ++k) v[k] = k;
    return v;
}

Layout flat_layout(const Roles& roles, std::size_t n_rows) {
    Layout out = start(roles, n_rows, 1);
    std::vector<std::size_t> width{0};
    for (const ColumnLags& f : roles.features) append(out.x, width, 0, f.column, lag_offsets(f.lags));
    for (std::size_t c : roles.look_ahead) append(out.x, width, 0, c, horizon_offsets(roles.horizon));
    out.x.width = width[0];

    const std::size_t T = roles.targets.size();
    // With 2 targets and horizon 3 the row holds 6 values, and target 1 takes positions 1, 3 and
    // 5.
    out.y.width = T * roles.horizon;
    if (roles.horizon > 0)
        for (std::size_t t = 0; t < T; ++t)
            out.y.gathers.push_back(Gather{roles.targets[t], horizon_offsets(roles.horizon), 0, t, T});
    return out;
}

// Callers must test error before using the result, since a failure returns a layout that is only
// partly built.
Layout per_target_layout(const Roles& roles, std::size_t n_rows, std::string& error) {
    error.clear();
    const std::size_t T = roles.targets.size();
    Layout out = start(roles, n_rows, T);
    if (T == 0) {
        error = "at least one target column is needed";
        return out;
    }
    auto is_target = [&](std::size_t c) {
        return std::find(roles.targets.begin(), roles.targets.end(), c) != roles.targets.end();
    };
    // Own lags of each target: its feature entry, else the full lookback.
    std::vector<std::vector<std::ptrdiff_t>> own(T);
    for (std::size_t t = 0; t < T; ++t) {
        auto f = std::find_if(roles.features.begin(), roles.features.end(),
                              [&](const ColumnLags& c) { return c.column == roles.targets[t]; });
        own[t] = lag_offsets(f != roles.features.end() ? f->lags : lags_upto(out.lookback));
        // Apart from their own lags, all rows get the same blocks. Equal own counts therefore give
        // equal widths and equal block positions, which the use of width[0] and of row 0's
        // segments below relies on.
        if (own[t].size() != own[0].size()) {
            error = "every target column needs the same number of lags (target " + std::to_string(roles.targets[t]) +
                    " has " + std::to_string(own[t].size()) + ", target " + std::to_string(roles.targets[0]) + " has " +
                    std::to_string(own[0].size()) + ")";
            return out;
        }
    }
    std::vector<std::size_t> width(T, 0);
    for (std::size_t t = 0; t < T; ++t) {
        const std::size_t pos = append(out.x, width, t, roles.targets[t], own[t]);
        // Recorded even when it is empty, so that segment 0 is the own block that scale_rows takes
        // the target scaling from.
        if (t == 0) out.segments.push_back(Segment{pos, own[t].size()});
        for (const ColumnLags& f : roles.features) {
            // Another target's lags stay out of this row, and the row's own were appended above.
            if (is_target(f.column)) continue;
            auto offsets = lag_offsets(f.lags);
            const std::size_t count = offsets.size();
            const std::size_t p = append(out.x, width, t, f.column, std::move(offsets));
            if (t == 0 && count > 0) out.segments.push_back(Segment{p, count});
        }
        for (std::size_t c : roles.look_ahead) append(out.x, width, t, c, horizon_offsets(roles.horizon));
    }
    out.x.width = width[0];
    out.y.width = roles.horizon;
    if (roles.horizon > 0)
        for (std::size_t t = 0; t < T; ++t)
            out.y.gathers.push_back(Gather{roles.targets[t], horizon_offsets(roles.horizon), t, 0, 1});
    return out;
}

// Each block is one window reading its own input row through offset 0. With 2 rows of 3 values,
// value (1, 0) moves from column 3 to position 1, and value (0, 1) from column 1 to position 2.
Plan regroup_plan(std::size_t blocks, std::size_t block_rows, std::size_t width) {
    Plan plan;
    plan.first_anchor = 0;
    plan.windows = blocks;
    plan.rows_per_window = 1;
    plan.width = block_rows * width;
    plan.gathers.reserve(block_rows * width);
    for (std::size_t t = 0; t < block_rows; ++t)
        for (std::size_t j = 0; j < width; ++j)
            plan.gathers.push_back(Gather{t * width + j, {0}, 0, j * block_rows + t, 1});
    return plan;
}

}  // namespace velmora::core::windows
