#include "core/stats/pooling.hpp"

#include "core/numeric/npexact.hpp"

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

void member_median(const double* preds, std::size_t members, std::size_t cells, double* out) {
    std::vector<double> values(members), work;
    for (std::size_t c = 0; c < cells; ++c) {
        for (std::size_t m = 0; m < members; ++m) values[m] = preds[m * cells + c];
        out[c] = numeric::median(values.data(), members, work);
    }
}

}  // namespace velmora::core::stats
