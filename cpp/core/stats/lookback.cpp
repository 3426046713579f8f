#include "core/stats/lookback.hpp"

namespace velmora::core::stats {

namespace {
// Rule 1, then the floor: small counts become 1 (the job-count rule
// floors below 1, lookback ranking at 0 or less, which differ only for fractions).
JobChoice floor_rules(double n_jobs, long cpus, bool at_most_zero) {
    if (n_jobs == -1.0) {
        const long c = cpus - 1;
        if (c < 1) return JobChoice{JobPick::One, 1};
        return JobChoice{JobPick::CpusLess1, c};
    }
    if (at_most_zero ? n_jobs <= 0.0 : n_jobs < 1.0) return JobChoice{JobPick::One, 1};
    return JobChoice{JobPick::Requested, 0};
}
}  // namespace

JobChoice optimized_n_jobs(double n_jobs, double no_outputs, long cpus) {
    JobChoice c = floor_rules(n_jobs, cpus, false);
    const double count = c.pick == JobPick::Requested ? n_jobs : static_cast<double>(c.value);
    if (count < no_outputs) return c;
    return JobChoice{JobPick::Cap, 0};
}

JobChoice ranking_n_jobs(double n_jobs, long cpus) { return floor_rules(n_jobs, cpus, true); }

std::ptrdiff_t max_lookback_position(const double* needs, std::size_t n) {
    std::ptrdiff_t best = -1;
    double best_need = -1.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (best_need < needs[i]) {
            best_need = needs[i];
            best = static_cast<std::ptrdiff_t>(i);
        }
    }
    return best;
}

}  // namespace velmora::core::stats
