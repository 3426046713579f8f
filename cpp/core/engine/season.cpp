#include "core/engine/season.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/features/fft.hpp"
#include "core/features/trend.hpp"
#include "core/numeric/npexact.hpp"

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

// The estimate above is biased towards zero by (n - k) / n at lag k, which tilts a broad
// peak (a daily cycle of half-hours whose days differ) towards shorter lags: a peak found
// at k moves up to where the unbiased estimate r_k n / (n - k) peaks, at most to `last`.
std::size_t at_unbiased_peak(const std::vector<double>& acf, std::size_t n, std::size_t k, std::size_t last) {
    auto unbiased = [&](std::size_t j) { return acf[j] * static_cast<double>(n) / static_cast<double>(n - j); };
    while (k < last && unbiased(k + 1) > unbiased(k)) ++k;
    return k;
}

std::vector<double> linear_residual(const double* x, std::size_t n) {
    const double tm = (static_cast<double>(n) - 1.0) / 2.0;
    const double ym = numeric::mean(x, n);
    const double slope = features::position_regression(x, n).slope;
    std::vector<double> r(n);
    for (std::size_t i = 0; i < n; ++i) r[i] = x[i] - ym - slope * (static_cast<double>(i) - tm);
    return r;
}

// A repeat error this share of another's or less is a clearly better repeat.
constexpr double kClearRepeat = 0.85;
// A repeat error within this factor of another's repeats as well.
constexpr double kSameRepeat = 1.05;
// Seasons a series must hold for its repeat errors to pin a season's length.
constexpr std::size_t kPinningSeasons = 20;
// Seasons a series must hold for its repeat errors to show a longer season beside one of
// those.
constexpr std::size_t kStandingSeasons = 3;

// Repeat errors of a series: the mean absolute difference of r at a lag, the in-sample
// error of repeating the series that far back.  Unlike the autocorrelation it is not
// tilted by a level that moves, a stretch of another spread or a few outliers, so it
// tells a season of 24 from one of 23 where the correlation's broad peak does not.
class RepeatErrors {
public:
    explicit RepeatErrors(std::vector<double> r) : r_(std::move(r)), memo_(r_.size(), -1.0) {}

    double at(std::size_t lag) const {
        if (lag == 0 || lag >= r_.size()) return std::numeric_limits<double>::infinity();
        double& d = memo_[lag];
        if (d < 0.0) {
            double total = 0.0;
            for (std::size_t t = lag; t < r_.size(); ++t) total += std::fabs(r_[t] - r_[t - lag]);
            d = total / static_cast<double>(r_.size() - lag);
        }
        return d;
    }

    // Whether the repeat errors pin a season of k: the series holds many seasons of k
    // (with a few, the level's wandering decides where the errors are least, not the
    // season) and repeats clearly better at k than half a season back, where a season
    // is least like itself (a weak season under a moving level does not).
    bool pins(std::size_t k) const {
        return k >= 4 && r_.size() >= kPinningSeasons * k && at(k) <= kClearRepeat * at(k / 2);
    }

    // The lag within `reach` of k (and in [2, last]) that repeats best, k on a tie; k
    // itself where the series does not repeat clearly there (its repeat errors then
    // follow the level's wandering more than the season).
    std::size_t best_near(std::size_t k, std::size_t reach, std::size_t last) const {
        std::size_t best = k;
        if (!pins(k)) return k;
        for (std::size_t step = 1; step <= reach; ++step)
            for (std::size_t j : {k - std::min(k, step), k + step})
                if (j >= 2 && j <= last && at(j) < at(best)) best = j;
        return best;
    }

private:
    std::vector<double> r_;
    mutable std::vector<double> memo_;
};

// The neighbourhood in which a season of k is placed by its repeat errors (a few lags at
// most, so that a long season costs no more than a short one).
std::size_t repeat_reach(std::size_t k) { return std::clamp<std::size_t>(k / 10, 1, 12); }
// The shorter lengths a found one may stand for: a half, a third, ... down to a twelfth.
constexpr std::size_t kMostRepeats = 12;

}  // namespace

std::vector<std::size_t> find_seasons(const double* x, std::size_t n, std::size_t max_num_seasons, double delta_percent,
                                      std::size_t max_period, bool weigh_repeats) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i]))
            throw std::invalid_argument("season search needs finite values; value " + std::to_string(i) + " is not");
    if (!std::isfinite(delta_percent) || delta_percent < 0)
        throw std::invalid_argument("sub_season_percent_delta must be a number >= 0");
    std::vector<std::size_t> out;
    if (n > kSeasonSpan) {
        x += n - kSeasonSpan;
        n = kSeasonSpan;
    }
    if (n < 8 || max_num_seasons == 0) return out;

    std::size_t maxlag = n / 2;
    if (max_period > 0) maxlag = std::min(maxlag, max_period + 1);
    if (maxlag < 3) return out;

    std::optional<RepeatErrors> repeats;  // with weigh_repeats, of the series freed of its trend
    struct Peak {
        std::size_t lag;
        double r;
    };
    // Local maxima of the autocorrelation above `floor` that rise clearly above the
    // trough before them.
    // Significance by Bartlett's variance of a correlation at lag k when the lags before
    // it carry the correlation seen, (1 + 2 sum_{j<k} r_j^2) / n: autocorrelated noise
    // (an AR process) makes humps that white-noise bounds would take for seasons.
    auto peaks_of = [&](const std::vector<double>& acf, std::size_t len, double floor) {
        std::size_t last = acf.size() - 2;
        if (max_period > 0) last = std::min(last, max_period);
        std::vector<Peak> found;
        double sum_sq = acf[1] * acf[1];
        for (std::size_t k = 2; k <= last; ++k) {
            double threshold =
                std::max(floor, std::min(0.6, 3.0 * std::sqrt((1.0 + 2.0 * sum_sq) / static_cast<double>(len))));
            sum_sq += acf[k] * acf[k];
            if (acf[k] > threshold && acf[k] > acf[k - 1] && acf[k] >= acf[k + 1]) {
                double trough = acf[k];
                for (std::size_t j = k; j-- > 1;) {
                    trough = std::min(trough, acf[j]);
                    if (acf[j] > acf[k]) break;
                }
                if (acf[k] - trough > 0.1) found.push_back({at_unbiased_peak(acf, len, k, last), acf[k]});
            }
        }
        return found;
    };

    std::vector<double> y = linear_residual(x, n);
    if (weigh_repeats) repeats.emplace(y);
    std::vector<double> acf = autocorrelation(y, maxlag);
    std::vector<Peak> peaks = peaks_of(acf, n, 0.1);
    if (acf[1] > 0.9 && n >= 16) {
        // A slowly moving remainder (a curved trend, a random walk, or a long smooth
        // season) makes broad humps in the autocorrelation.  Peaks that high are seasons
        // only when they come back strongly; otherwise the changes of the series show
        // the seasons the level moves hide.
        std::vector<Peak> strong;
        for (const Peak& p : peaks)
            if (p.r >= 0.5) strong.push_back(p);
        if (!strong.empty()) {
            peaks = strong;
        } else {
            std::vector<double> d(n - 1);
            for (std::size_t i = 0; i + 1 < n; ++i) d[i] = x[i + 1] - x[i];
            y = linear_residual(d.data(), d.size());
            maxlag = std::min(maxlag, (n - 1) / 2);
            acf = autocorrelation(y, maxlag);
            peaks = peaks_of(acf, y.size(), 0.1);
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
        const double k = std::round(static_cast<double>(lag) / static_cast<double>(base));
        bool by_correlation = true;
        for (double j : {k - 1.0, k + 1.0}) {
            if (j < 1) continue;
            std::size_t other = static_cast<std::size_t>(j * static_cast<double>(base));
            if (other <= maxlag && !(acf[lag] > acf[other] + 0.05)) by_correlation = false;
        }
        if (by_correlation || !repeats || !repeats->pins(base) || k > static_cast<double>(kMostRepeats) ||
            n < kStandingSeasons * lag)
            return by_correlation;
        // Or, where the repeat errors pin the shorter season and the series holds a few
        // seasons of lag (fewer leave its repeat errors to chance), when the series repeats
        // clearly better at lag than at every other multiple up to the next one (a week
        // with quiet weekends, which the logarithms of counts hide from the correlation)
        // and than half of lag back.
        const double d = repeats->at(lag);
        if (!(d <= kClearRepeat * repeats->at(lag / 2))) return false;
        for (std::size_t j = 1; j <= static_cast<std::size_t>(k) + 1; ++j)
            if (j != static_cast<std::size_t>(k) && !(d <= kClearRepeat * repeats->at(j * base))) return false;
        return true;
    };
    // A lag that a shorter one divides and that repeats no better than it stands for the
    // shorter one, where the repeat errors pin that one (and it repeats best in its
    // neighbourhood): three days of counts whose days differ in size, where the day
    // repeats as well and the week then stands beside it.
    auto shortest_repeat = [&](std::size_t lag) {
        if (!repeats) return lag;
        for (std::size_t j = std::min(kMostRepeats, lag / 4); j >= 2; --j) {
            const std::size_t d =
                static_cast<std::size_t>(std::lround(static_cast<double>(lag) / static_cast<double>(j)));
            if (d < 4) continue;
            if (repeats->pins(d) && repeats->at(d) <= kSameRepeat * repeats->at(lag) &&
                repeats->best_near(d, repeat_reach(d), lag) == d)
                return d;
        }
        return lag;
    };
    // A peak stands for the shortest peak it is a multiple of whose correlation is
    // nearly as high (the season, not a multiple of it that noise lifted a little),
    // unless it stands out among the multiples of that shorter one.
    auto fundamental = [&](const Peak& p) {
        std::size_t best = p.lag;
        for (const Peak& q : peaks)
            if (q.lag < best && related(q.lag, p.lag) && q.r >= p.r - 0.1 && !stands_out(q.lag, p.lag)) best = q.lag;
        return best;
    };
    for (const Peak& p : peaks) {
        if (out.size() >= max_num_seasons) break;
        std::size_t lag = shortest_repeat(fundamental(p));
        // The strongest season is placed where the series repeats best near it (a broad
        // correlation peak under a moving level or a stretch of another spread is tilted
        // off it); the others stay where their peaks are (half a day beside the day is no
        // repeat of its own).
        if (repeats && out.empty()) lag = repeats->best_near(lag, repeat_reach(lag), maxlag);
        bool keep = true;
        for (std::size_t s : out) {
            std::size_t lo = std::min(s, lag), hi = std::max(s, lag);
            if (lo == hi || (related(lo, hi) && !stands_out(lo, hi))) keep = false;
        }
        if (keep) out.push_back(lag);
    }
    return out;
}

}  // namespace velmora::core::engine
