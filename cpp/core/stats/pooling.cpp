/*
 * Reduces a member-major matrix to one value per cell, by two routes. The mean walks memory row by
 * row and accumulates straight into out, which is cleared before preds is read, so the two must
 * not overlap. The median and percentile go through per_cell, which copies each cell's strided
 * column into one contiguous buffer, reused from cell to cell, for the selection routines.
 */
#include "core/stats/pooling.hpp"

#include "core/numeric/npexact.hpp"
#include "core/numeric/select.hpp"

#include <vector>

namespace velmora::core::stats {

void member_mean(const double* preds, std::size_t members, std::size_t cells, double* out) {
    for (std::size_t c = 0; c < cells; ++c) out[c] = 0.0;
    for (std::size_t m = 0; m < members; ++m) {
        const double* row = preds + m * cells;
        for (std::size_t c = 0; c < cells; ++c) out[c] += row[c];
    }
    const double count = static_cast<double>(members);
    for (std::size_t c = 0; c < cells; ++c) out[c] /= count;
}

namespace {

// f(values of one cell, members) for every cell, the members' values gathered in order.
template <class F>
void per_cell(const double* preds, std::size_t members, std::size_t cells, double* out, F&& f) {
    std::vector<double> values(members);
    for (std::size_t c = 0; c < cells; ++c) {
        for (std::size_t m = 0; m < members; ++m) values[m] = preds[m * cells + c];
        out[c] = f(values.data());
    }
}

}  // namespace

void member_median(const double* preds, std::size_t members, std::size_t cells, double* out) {
    // Lives outside the lambda so that the calls for all cells share one work buffer.
    std::vector<double> work;
    per_cell(preds, members, cells, out, [&](const double* v) { return numeric::median(v, members, work); });
}

void member_percentile(const double* preds, std::size_t members, std::size_t cells, double q, double* out) {
    // The selection routine takes a fraction: q = 25 becomes 0.25.
    const double fraction = q / 100.0;
    per_cell(preds, members, cells, out,
             [&](const double* v) { return numeric::quantile_select(v, members, fraction); });
}

}  // namespace velmora::core::stats
