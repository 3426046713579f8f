#include "core/engine/season.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/features/fft.hpp"

namespace velmora::core::engine {

namespace {

// Autocorrelation of x (mean removed) at lags 0..maxlag through one FFT of the zero-padded
// series: O(n log n) however many lags are asked for.
std::vector<double> autocorrelation(const std::vector<double>& x, std::size_t maxlag) {
    const std::size_t n = x.size();
    double mean = 0.0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(n);
    std::size_t m = features::next_pow2(2 * n);
    std::vector<features::cplx> a(m, 0.0);
    for (std::size_t i = 0; i < n; ++i) a[i] = x[i] - mean;
    features::fft_inplace(a.data(), m, false);
    for (auto& c : a) c = features::cplx(std::norm(c), 0.0);
    features::fft_inplace(a.data(), m, true);
    std::vector<double> r(maxlag + 1, 0.0);
    double r0 = a[0].real();
    if (!(r0 > 0.0)) return r;  // constant series: no correlation structure at all
    for (std::size_t k = 0; k <= maxlag; ++k) r[k] = a[k].real() / r0;
    return r;
}

std::vector<double> linear_residual(const double* x, std::size_t n) {
    double tm = (static_cast<double>(n) - 1.0) / 2.0, ym = 0.0;
    for (std::size_t i = 0; i < n; ++i) ym += x[i];
    ym /= static_cast<double>(n);
    double sxy = 0.0, sxx = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double dt = static_cast<double>(i) - tm;
        sxy += dt * (x[i] - ym);
        sxx += dt * dt;
    }
    double slope = sxx > 0 ? sxy / sxx : 0.0;
    std::vector<double> r(n);
    for (std::size_t i = 0; i < n; ++i) r[i] = x[i] - ym - slope * (static_cast<double>(i) - tm);
    return r;
}

}  // namespace

std::vector<std::size_t> find_seasons(const double* x, std::size_t n, std::size_t max_num_seasons,
                                      double delta_percent, std::size_t max_period) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i]))
            throw std::invalid_argument("season search needs finite values; value " + std::to_string(i) + " is not");
    if (!std::isfinite(delta_percent) || delta_percent < 0)
        throw std::invalid_argument("sub_season_percent_delta must be a number >= 0");
    std::vector<std::size_t> out;
    if (n < 8 || max_num_seasons == 0) return out;

    std::vector<double> y = linear_residual(x, n);
    std::size_t maxlag = n / 2;
    if (max_period > 0) maxlag = std::min(maxlag, max_period + 1);
    if (maxlag < 3) return out;
    std::vector<double> acf = autocorrelation(y, maxlag);
    // A slowly moving remainder (a curved trend, a random walk) hides the seasonal peaks
    // under one broad hump: look at the changes instead.
    if (acf[1] > 0.9 && n >= 16) {
        std::vector<double> d(n - 1);
        for (std::size_t i = 0; i + 1 < n; ++i) d[i] = x[i + 1] - x[i];
        y = linear_residual(d.data(), d.size());
        maxlag = std::min(maxlag, (n - 1) / 2);
        acf = autocorrelation(y, maxlag);
    }
    const double threshold = std::max(0.1, 2.5 / std::sqrt(static_cast<double>(y.size())));

    struct Peak {
        std::size_t lag;
        double r;
    };
    std::vector<Peak> peaks;
    std::size_t last = max_period > 0 ? std::min(max_period, maxlag - 1) : maxlag - 1;
    for (std::size_t k = 2; k <= last; ++k) {
        if (acf[k] > threshold && acf[k] > acf[k - 1] && acf[k] >= acf[k + 1]) {
            // The peak must rise clearly above the trough that precedes it.
            double trough = acf[k];
            for (std::size_t j = k; j-- > 1;) {
                trough = std::min(trough, acf[j]);
                if (acf[j] > acf[k]) break;
            }
            if (acf[k] - trough > 0.1) peaks.push_back({k, acf[k]});
        }
    }
    std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.r > b.r; });

    auto related = [&](std::size_t a, std::size_t b) {  // b a multiple of a (a < b), within tolerance
        double k = std::round(static_cast<double>(b) / static_cast<double>(a));
        if (k < 1) return false;
        double tol = std::max(1.0, delta_percent / 100.0 * static_cast<double>(b));
        return std::fabs(static_cast<double>(b) - k * static_cast<double>(a)) <= tol;
    };
    auto stands_out = [&](std::size_t base, std::size_t lag) {
        // lag ~ k * base: its own season only when it beats the multiples beside it.
        double k = std::round(static_cast<double>(lag) / static_cast<double>(base));
        for (double j : {k - 1.0, k + 1.0}) {
            if (j < 1) continue;
            std::size_t other = static_cast<std::size_t>(j * static_cast<double>(base));
            if (other <= maxlag && !(acf[lag] > acf[other] + 0.05)) return false;
        }
        return true;
    };
    for (const Peak& p : peaks) {
        if (out.size() >= max_num_seasons) break;
        bool keep = true;
        for (std::size_t s : out) {
            std::size_t lo = std::min(s, p.lag), hi = std::max(s, p.lag);
            if (related(lo, hi) && !(p.lag > s && stands_out(s, p.lag))) keep = false;
        }
        if (keep) out.push_back(p.lag);
    }
    return out;
}

}  // namespace velmora::core::engine
