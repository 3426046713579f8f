#include "core/features/approximate_entropy.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace velmora::core::features {

namespace {

// Match counts of the templates of length m (cm, n-m+1 of them) and of length m+1 (cm1,
// n-m of them) in one pass.  Every pair of templates would be compared; sorting the
// templates by their first value narrows the candidates to those whose first values lie
// within r, which gives the very same counts (fl(|a - b|) grows monotonically as b moves
// away from a, so the candidates form one contiguous run of the sorted order).
void match_counts(const double* x, std::size_t n, std::size_t m, double r, std::vector<double>& cm,
                  std::vector<double>& cm1) {
    const std::size_t tm = n - m + 1, tm1 = n - m;
    cm.assign(tm, 0.0);
    cm1.assign(tm1, 0.0);
    if (!(r >= 0.0)) return;  // a negative or NaN tolerance matches nothing, not even a template itself
    std::vector<std::size_t> order;
    order.reserve(tm);
    for (std::size_t i = 0; i < tm; ++i)
        if (!std::isnan(x[i])) order.push_back(i);  // a NaN first value matches nothing
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    const std::size_t cnt = order.size();
    auto close = [r](double a, double b) { return std::fabs(a - b) <= r; };
    std::size_t lo = 0;  // first sorted position within r of the current template
    std::size_t hi = 0;  // one past the last sorted position within r
    for (std::size_t pos = 0; pos < cnt; ++pos) {
        const std::size_t i = order[pos];
        const double xi = x[i];
        if (!close(xi, xi)) continue;  // an infinite value is not within r of itself
        while (lo < pos && !close(x[order[lo]], xi)) ++lo;
        if (hi < pos + 1) hi = pos + 1;
        while (hi < cnt && close(x[order[hi]], xi)) ++hi;
        for (std::size_t q = lo; q < hi; ++q) {
            const std::size_t j = order[q];
            bool match = true;
            for (std::size_t k = 1; k < m; ++k) {
                if (!close(x[i + k], x[j + k])) {
                    match = false;
                    break;
                }
            }
            if (!match) continue;
            cm[i] += 1.0;
            if (i < tm1 && j < tm1 && close(x[i + m], x[j + m])) cm1[i] += 1.0;
        }
    }
}

double phi_of_counts(const std::vector<double>& counts) {
    const double t = static_cast<double>(counts.size());
    double s = 0.0;
    for (double c : counts) s += std::log(c / t);
    return std::pow(t, -1.0) * s;
}

}  // namespace

double approximate_entropy(const double* x, std::size_t n, std::size_t m, double r) {
    std::vector<double> cm, cm1;
    match_counts(x, n, m, r, cm, cm1);
    const double phi_m1 = phi_of_counts(cm1);
    const double phi_m = phi_of_counts(cm);
    return std::fabs(phi_m1 - phi_m);
}

}  // namespace velmora::core::features
