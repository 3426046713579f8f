#include "core/numeric/select.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/numeric/npexact.hpp"
#include "core/numeric/vectorized.hpp"

namespace velmora::core::numeric {

namespace {

// Below this many values a copy and std::nth_element are as quick as anything.
constexpr std::size_t kDirect = 4096;
constexpr std::size_t kSample = 1024;
// Half-width of the bracket in sample ranks: about three standard deviations of a sample
// quantile's rank (sqrt(kSample) / 2 = 16).
constexpr std::size_t kMargin = 48;

std::vector<double>& scratch() {
    thread_local std::vector<double> buf;
    return buf;
}

void select_in(double* v, std::size_t m, std::size_t k, double& at_k, double* next) {
    std::nth_element(v, v + k, v + m);
    at_k = v[k];
    if (next != nullptr && k + 1 < m) *next = *std::min_element(v + k + 1, v + m);
}

void direct(const double* x, std::size_t n, std::size_t k, double& at_k, double* next) {
    std::vector<double>& buf = scratch();
    buf.assign(x, x + n);
    select_in(buf.data(), n, k, at_k, next);
}

}  // namespace

void order_stats(const double* x, std::size_t n, std::size_t k, double& at_k, double* next) {
    if (n <= kDirect) return direct(x, n, k, at_k, next);
    const bool want_next = next != nullptr && k + 1 < n;
    const std::size_t last = want_next ? k + 1 : k;

    // A sample spread evenly over the array, ordered.
    double sample[kSample];
    for (std::size_t i = 0; i < kSample; ++i) sample[i] = x[(i * n) / kSample + (n / kSample) / 2];
    const std::size_t r_lo = (k * kSample) / n, r_hi = (last * kSample) / n;
    const bool open_low = r_lo < kMargin;
    const bool open_high = r_hi + kMargin + 1 >= kSample;
    // Only the two bracket ranks of the sample are needed.
    double lo = -INFINITY, hi = INFINITY;
    if (!open_low) {
        std::nth_element(sample, sample + (r_lo - kMargin), sample + kSample);
        lo = sample[r_lo - kMargin];
    }
    if (!open_high) {
        const std::size_t r = r_hi + kMargin + 1;
        if (open_low)
            std::nth_element(sample, sample + r, sample + kSample);
        else
            std::nth_element(sample + (r_lo - kMargin), sample + r, sample + kSample);
        hi = sample[r];
    }

    // One pass: the values below the bracket counted, those inside it gathered.
    std::vector<double>& buf = scratch();
    if (buf.size() < n) buf.resize(n);
    double* out = buf.data();
    std::size_t below = 0;
    const std::size_t inside = vec::gather_between(x, n, lo, hi, out, below);
    if (below <= k && last < below + inside) return select_in(out, inside, k - below, at_k, want_next ? next : nullptr);
    direct(x, n, k, at_k, next);
}

double quantile_select(const double* x, std::size_t n, double q) {
    if (n == 0 || has_nan(x, n)) return kNaN;
    // The index rule of quantile_sorted, on the two order statistics it reads.
    const double last = static_cast<double>(n - 1);
    const double h = last * q;
    std::size_t lo;
    double gamma;
    bool pair = false;
    if (!(h < last)) {
        lo = n - 1;
        gamma = h + 1.0;
    } else if (h < 0.0) {
        lo = 0;
        gamma = h;
    } else {
        const double f = std::floor(h);
        lo = static_cast<std::size_t>(f);
        gamma = h - f;
        pair = true;
    }
    double a = 0.0, b = 0.0;
    order_stats(x, n, lo, a, pair ? &b : nullptr);
    if (!pair) b = a;
    return lerp(a, b, gamma);
}

}  // namespace velmora::core::numeric
