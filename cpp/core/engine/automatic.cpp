#include "core/engine/automatic.hpp"
#include "core/numeric/number_text.hpp"

#include "core/engine/holdout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "core/engine/refits.hpp"
#include "core/engine/registry.hpp"
#include "core/engine/season.hpp"
#include "core/engine/serial.hpp"

namespace velmora::core::engine {

AutomaticModel::AutomaticModel(std::size_t training_size, std::size_t error_history_length, ValueScale scale)
    : training_size_(training_size),
      error_history_length_(error_history_length),
      window_(error_history_length),
      scale_(scale) {
    if (training_size_ < 8)
        throw std::invalid_argument("auto: too few points: min_training_data must be at least 8, got " +
                                    std::to_string(training_size_));
    if (error_history_length_ < 1 || error_history_length_ > kMaxHorizon)
        throw std::invalid_argument("auto: error_history_length must be from 1 to " + std::to_string(kMaxHorizon) +
                                    ", got " + std::to_string(error_history_length_));
}

namespace {
// The most observations the candidates are judged on, and the most kept for the seasons
// that set the horizon.
constexpr std::size_t kMaxHeld = 4000;
constexpr std::size_t kRecent = 2000;
// Horizon where the recent observations show no season.
constexpr std::size_t kPlainHorizon = 12;
// Paths start every horizon / kOriginsPerHorizon observations: at every one for horizons
// up to a dozen steps.  Origins every half horizon left the choice to a few dozen origins
// on short series, and so to chance.
constexpr std::size_t kOriginsPerHorizon = 12;
// The fewest steps ahead the forecasts a candidate would give are held to the band of
// the values seen (the judging horizon when longer).
constexpr std::size_t kLeastLookAhead = kPlainHorizon / 2;
// A candidate other than the first weighed forecasts only where its held-back errors are
// lower, observation by observation, by more than this many standard errors of the
// differences.
constexpr double kClearlyBetter = 2.0;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Observations held back from n: a quarter, at least 2, at most kMaxHeld.
std::size_t held(std::size_t n) { return std::clamp<std::size_t>(n / 4, 2, kMaxHeld); }
}  // namespace

AutomaticModel::AutomaticModel(const AutomaticModel& o)
    : ForecastModel(o),
      training_size_(o.training_size_),
      error_history_length_(o.error_history_length_),
      window_(o.window_),
      clock_(o.clock_),
      buffer_(o.buffer_),
      legacy_(o.legacy_),
      recent_(o.recent_),
      scored_from_(o.scored_from_),
      horizon_(o.horizon_),
      horizon_at_(o.horizon_at_),
      errors_base_(o.errors_base_),
      judged_from_(o.judged_from_),
      scale_(o.scale_),
      batch_end_(o.batch_end_),
      batch_judged_from_(o.batch_judged_from_) {
    candidates_.reserve(o.candidates_.size());
    for (const auto& c : o.candidates_)
        candidates_.push_back(
            Candidate{c.model->clone(), c.errors, c.next, c.filled, c.error_sum, c.error_count, c.paths});
}

AutomaticModel& AutomaticModel::operator=(const AutomaticModel& o) {
    if (this != &o) {
        AutomaticModel copy(o);
        ForecastModel::operator=(o);
        training_size_ = copy.training_size_;
        error_history_length_ = copy.error_history_length_;
        window_ = copy.window_;
        clock_ = copy.clock_;
        buffer_ = std::move(copy.buffer_);
        candidates_ = std::move(copy.candidates_);
        legacy_ = copy.legacy_;
        recent_ = std::move(copy.recent_);
        scored_from_ = copy.scored_from_;
        horizon_ = copy.horizon_;
        horizon_at_ = copy.horizon_at_;
        errors_base_ = copy.errors_base_;
        judged_from_ = copy.judged_from_;
        scale_ = copy.scale_;
        batch_end_ = copy.batch_end_;
        batch_judged_from_ = copy.batch_judged_from_;
        choice_at_ = -1;
    }
    return *this;
}

double AutomaticModel::Candidate::score() const {
    if (filled == 0 || !model->is_initialized()) return kInf;
    double s = 0.0;
    for (std::size_t i = 0; i < filled; ++i) s += errors[i];
    return s / static_cast<double>(filled);
}

bool AutomaticModel::initialized() const {
    for (const auto& c : candidates_)
        if (c.model->is_initialized()) return true;
    return false;
}

std::size_t AutomaticModel::judged_from(std::size_t n, std::size_t scored_from, std::size_t horizon,
                                        std::size_t earlier) {
    const std::size_t have = n > scored_from ? n - scored_from : 0;
    return std::max(earlier, n - std::min({have, std::max(n / 2, 2 * horizon), kMaxHeld}));
}

double AutomaticModel::candidate_error(std::size_t i) const {
    return legacy_ ? candidates_[i].score() : held_error(candidates_[i]);
}

double AutomaticModel::held_error(const Candidate& c) const {
    if (!c.model->is_initialized()) return kInf;
    const std::size_t n = static_cast<std::size_t>(clock_);
    double sum = 0.0, count = 0.0;
    for (std::size_t t = std::max(judged_from_, errors_base_); t < n; ++t) {
        sum += c.error_sum[t - errors_base_];
        count += c.error_count[t - errors_base_];
    }
    return count > 0 && std::isfinite(sum) ? sum / count : kInf;
}

void AutomaticModel::feed(Candidate& c, double y) {
    if (legacy_) {
        if (c.model->is_initialized()) {
            double e = std::fabs(y - c.model->forecast_ahead(1, nullptr, 0));
            c.errors[c.next] = e;
            c.next = (c.next + 1) % c.errors.size();
            c.filled = std::min(c.filled + 1, c.errors.size());
        }
    } else if (static_cast<std::size_t>(clock_) >= scored_from_) {
        // The paths made before this value meet it: each adds the error of its forecast
        // for it, and leaves once it has no forecast left.
        double sum = 0.0, count = 0.0;
        std::size_t keep = 0;
        for (std::size_t i = 0; i < c.paths.size(); ++i) {
            Path& p = c.paths[i];
            const std::size_t step = static_cast<std::size_t>(clock_ - p.origin);  // >= 1
            if (step <= p.values.size()) {
                sum += std::fabs(scale_.error(y, p.values[step - 1]));
                count += 1.0;
            }
            if (step < p.values.size()) {
                if (keep != i) c.paths[keep] = std::move(p);
                ++keep;
            }
        }
        c.paths.resize(keep);
        c.error_sum.push_back(sum);
        c.error_count.push_back(count);
    }
    c.model->update(clock_, y);
}

void AutomaticModel::remember(std::vector<double>& recent, double value) {
    recent.push_back(value);
    if (recent.size() >= 2 * kRecent) recent.erase(recent.begin(), recent.end() - kRecent);
}

std::size_t AutomaticModel::horizon_for(const std::vector<double>& recent, std::size_t clock) const {
    // The longest season in the recent observations (the judged ones then hold at least
    // two), else a dozen steps; never below error_history_length.
    const std::size_t n = std::min(recent.size(), kRecent);
    const std::size_t span = held(clock);
    std::size_t season = 0;
    if (n >= 8)
        for (std::size_t s : find_seasons(recent.data() + (recent.size() - n), n, 2, 0.0, n / 2))
            season = std::max(season, s);
    const std::size_t h = season >= 2 ? season : std::min(kPlainHorizon, std::max<std::size_t>(1, span / 2));
    return std::max({h, error_history_length_, std::size_t{1}});
}

void AutomaticModel::choose_horizon() {
    const std::size_t c = static_cast<std::size_t>(clock_);
    horizon_ = horizon_for(recent_, c);
    horizon_at_ = next_checkpoint(c);
}

void AutomaticModel::make_paths() {
    const std::size_t n = static_cast<std::size_t>(clock_);
    const std::size_t stride = std::max<std::size_t>(1, horizon_ / kOriginsPerHorizon);
    if (n < scored_from_ || (n - scored_from_) % stride != 0) return;
    // Within a batch, a path whose last step comes before the observations judged at its
    // end is never read (the judged ones never reach back).
    if (n < batch_end_ && n + horizon_ <= batch_judged_from_) return;
    each_candidate([this](Candidate& c) {
        if (!c.model->is_initialized()) return;
        Path p{clock_ - 1, std::vector<double>(horizon_)};
        c.model->judged_path(horizon_, p.values.data());
        c.paths.push_back(std::move(p));
    });
}

void AutomaticModel::start() {
    const double* y = buffer_.data();
    const std::size_t n = buffer_.size();
    // The candidates train on the first part and are judged on the rest.
    std::size_t holdout = legacy_ ? std::max<std::size_t>(2, n / 4) : held(n);
    CandidateSpec spec;
    spec.training_size = n - holdout;
    spec.scale = scale_;
    for (std::size_t s : find_seasons(y, n, 2, 0.0, spec.training_size / 2))
        if (2 * s <= spec.training_size) spec.seasons.push_back(s);
    std::size_t longest = 1;
    for (std::size_t s : spec.seasons) longest = std::max(longest, s);
    window_ = std::max(error_history_length_, longest);
    for (const ModelKind& k : registry().kinds()) {
        if (!k.candidates || k.name == kind()) continue;
        for (auto& m : k.candidates(spec)) {
            if (m->takes_exogenous()) continue;
            candidates_.push_back(Candidate{std::move(m), std::vector<double>(window_, 0.0), 0, 0, {}, {}, {}});
        }
    }
    if (candidates_.empty()) throw std::runtime_error("auto: no model kind offers candidates");
    std::vector<double> values = std::move(buffer_);
    buffer_.clear();
    buffer_.shrink_to_fit();
    scored_from_ = errors_base_ = horizon_at_ = spec.training_size;
    for (std::size_t t = 0; t < n; ++t) feed_all(values[t]);
}

void AutomaticModel::absorb(double value) {
    if (candidates_.empty()) {
        buffer_.push_back(value);
        if (buffer_.size() >= training_size_) start();
        return;
    }
    feed_all(value);
}

std::size_t AutomaticModel::pending_work() const {
    std::size_t work = 0;
    for (const auto& c : candidates_) work += c.model->pending_work();
    return work;
}

std::size_t AutomaticModel::absorb_work() const {
    // The value that completes the buffer starts the candidates on all of it.
    if (candidates_.empty())
        return buffer_.size() + 1 >= training_size_ ? kFitWorkPerValue * training_size_ * registry().kinds().size() : 1;
    // Each candidate absorbs it and may forecast (a fit due, then a path).
    std::size_t work = 0;
    for (const auto& c : candidates_) work += c.model->pending_work() + horizon_ + 1;
    return work;
}

void AutomaticModel::each_candidate(const std::function<void(Candidate&)>& f) {
    // A candidate that refuses a value or fails leaves the race; the others go on, so
    // one model kind's limits never stop the automatic model.
    std::string last_error;
    for (std::size_t i = 0; i < candidates_.size();) {
        try {
            f(candidates_[i]);
            ++i;
        } catch (const std::exception& e) {
            last_error = e.what();
            candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (candidates_.empty()) throw std::runtime_error("auto: every candidate model failed: " + last_error);
}

void AutomaticModel::feed_all(double y) {
    each_candidate([&](Candidate& c) { feed(c, y); });
    ++clock_;
    if (legacy_) return;
    remember(recent_, y);
    // Error entries older than the most ever judged go, in blocks.
    if (!candidates_.empty() && candidates_.front().error_sum.size() >= 2 * kMaxHeld) {
        for (auto& c : candidates_) {
            c.error_sum.erase(c.error_sum.begin(), c.error_sum.end() - kMaxHeld);
            c.error_count.erase(c.error_count.begin(), c.error_count.end() - kMaxHeld);
        }
        errors_base_ = static_cast<std::size_t>(clock_) - kMaxHeld;
    }
    if (static_cast<std::size_t>(clock_) >= horizon_at_) choose_horizon();
    judged_from_ = judged_from(static_cast<std::size_t>(clock_), scored_from_, horizon_, judged_from_);
    make_paths();
}

void AutomaticModel::absorbing_batch(const double* values, std::size_t n) {
    batch_end_ = batch_judged_from_ = 0;
    if (n == 0 || legacy_) return;
    if (!candidates_.empty()) {
        // At least half the observations (or kMaxHeld) are judged at the end: a batch short
        // next to the observations seen leaves out no path, whatever its horizons.
        const std::size_t end = static_cast<std::size_t>(clock_) + n, have = end - std::min(end, scored_from_);
        const std::size_t latest = std::max(judged_from_, end - std::min({have, end / 2, kMaxHeld}));
        if (latest < static_cast<std::size_t>(clock_) + 2) return;
    }
    // Where the batch leaves the clock and the judged observations: the horizon as it
    // will be chosen on the way (a function of the observations alone).
    std::size_t clock = static_cast<std::size_t>(clock_), scored = scored_from_, horizon = horizon_;
    std::size_t at = horizon_at_, from = judged_from_;
    std::vector<double> recent = recent_;
    auto feed = [&](double y) {
        ++clock;
        remember(recent, y);
        if (clock >= at) {
            horizon = horizon_for(recent, clock);
            at = next_checkpoint(clock);
        }
        from = judged_from(clock, scored, horizon, from);
    };
    std::size_t i = 0;
    if (candidates_.empty()) {
        // The values that complete the buffer start the candidates on all of it.
        const std::size_t need = training_size_ > buffer_.size() ? training_size_ - buffer_.size() : 0;
        if (n < need) return;
        std::vector<double> start(buffer_);
        start.insert(start.end(), values, values + need);
        scored = at = start.size() - held(start.size());
        for (double y : start) feed(y);
        i = need;
    }
    for (; i < n; ++i) feed(values[i]);
    batch_end_ = clock;
    batch_judged_from_ = from;
}

std::vector<std::size_t> AutomaticModel::ranking() const {
    std::vector<std::size_t> order(candidates_.size());
    std::vector<double> scores(candidates_.size());
    for (std::size_t i = 0; i < candidates_.size(); ++i) scores[i] = candidate_error(i);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] < scores[b]; });
    return order;
}

bool AutomaticModel::clearly_better(const Candidate& c, const Candidate& plain) const {
    // Paired differences of the mean absolute errors at each judged observation both
    // forecast: their mean must exceed kClearlyBetter standard errors.
    const std::size_t n = static_cast<std::size_t>(clock_);
    double sum = 0.0, squares = 0.0, k = 0.0;
    for (std::size_t t = first_kept(); t < n; ++t) {
        const std::size_t j = t - errors_base_;
        if (!(c.error_count[j] > 0.0 && plain.error_count[j] > 0.0)) continue;
        const double d = plain.error_sum[j] / plain.error_count[j] - c.error_sum[j] / c.error_count[j];
        if (!std::isfinite(d)) return false;
        sum += d;
        squares += d * d;
        k += 1.0;
    }
    if (k < 2.0) return false;
    const double mean = sum / k, spread = std::max(0.0, (squares - k * mean * mean) / (k - 1.0));
    return mean > kClearlyBetter * std::sqrt(spread / k);
}

std::ptrdiff_t AutomaticModel::choose() const {
    std::vector<std::size_t> live;  // candidates with judged forecasts
    for (std::size_t i = 0; i < candidates_.size(); ++i)
        if (candidates_[i].model->is_initialized() && std::isfinite(held_error(candidates_[i]))) live.push_back(i);
    if (live.empty()) return -1;
    // How far each one's forecasts from here leave the band of the recent observations,
    // on the scale the candidates are given (logarithms: growth in percent is a line).
    const std::size_t ahead = std::max(horizon_, kLeastLookAhead);
    const std::size_t m = std::min(recent_.size(), kRecent);
    const ForecastBand band = ForecastBand::of(recent_.data() + (recent_.size() - m), m, ValueScale{});
    std::vector<double> away(live.size()), path(ahead);
    for (std::size_t i = 0; i < live.size(); ++i) {
        candidates_[live[i]].model->forecast_path(ahead, path.data());
        double worst = 0.0;
        for (std::size_t h = 1; h <= ahead; ++h) worst = std::max(worst, band.excess(path[h - 1], h));
        away[i] = worst;
    }
    const std::vector<bool> eligible = least_away(away);
    // The first weighed (the registry's order: Holt-Winters, the plainest) unless another
    // is clearly better; of those that are, the one that errs least.
    std::size_t plain = live.size();
    for (std::size_t i = 0; i < live.size() && plain == live.size(); ++i)
        if (eligible[i]) plain = i;
    std::size_t best = plain;
    for (std::size_t i = 0; i < live.size(); ++i)
        if (i != plain && eligible[i] && held_error(candidates_[live[i]]) < held_error(candidates_[live[best]]) &&
            clearly_better(candidates_[live[i]], candidates_[live[plain]]))
            best = i;
    return static_cast<std::ptrdiff_t>(live[best]);
}

std::ptrdiff_t AutomaticModel::chosen() const {
    if (!legacy_) {
        if (choice_at_ != clock_) {
            choice_ = choose();
            choice_at_ = clock_;
        }
        if (choice_ >= 0) return choice_;
    }
    for (std::size_t i : ranking())
        if (candidates_[i].model->is_initialized()) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

double AutomaticModel::forecast_steps(std::size_t h) const {
    // The chosen candidate; the others by their errors only if its forecast is not finite.
    auto forecast = [h](const ForecastModel& m) {
        return m.forecast_at(static_cast<double>(m.last_time_updated()) + static_cast<double>(h));
    };
    const std::ptrdiff_t c = chosen();
    if (c >= 0) {
        const double f = forecast(*candidates_[c].model);
        if (std::isfinite(f)) return f;
    }
    for (std::size_t i : ranking()) {
        const ForecastModel& m = *candidates_[i].model;
        if (!m.is_initialized() || static_cast<std::ptrdiff_t>(i) == c) continue;
        const double f = forecast(m);
        if (std::isfinite(f)) return f;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

double AutomaticModel::fallback_forecast(std::size_t) const { return std::numeric_limits<double>::quiet_NaN(); }

void AutomaticModel::reset_state() {
    buffer_.clear();
    candidates_.clear();
    clock_ = 0;
    window_ = error_history_length_;
    recent_.clear();
    scored_from_ = horizon_at_ = errors_base_ = judged_from_ = 0;
    batch_end_ = batch_judged_from_ = 0;
    horizon_ = 2;
    choice_at_ = -1;
}

std::unique_ptr<ForecastModel> AutomaticModel::clone_model() const { return std::make_unique<AutomaticModel>(*this); }

std::string AutomaticModel::describe() const {
    std::ptrdiff_t c = chosen();
    if (c < 0)
        return "auto(needs " + std::to_string(training_size_) + " observations, has " + std::to_string(buffer_.size()) +
               ")";
    std::string s =
        "auto(" + std::to_string(candidates_.size()) + " candidates, using " + candidates_[c].model->describe();
    if (!legacy_) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "; horizon %zu, mean absolute errors", horizon_);
        s += buf;
        if (scale_.logged()) s += " of v = e^x - " + numeric::general_text(scale_.log_offset, 4);
        for (const auto& k : candidates_)
            s += " " + numeric::general_text(held_error(k), 4) + " [" + k.model->describe() + "]";
    }
    return s + ")";
}

namespace {
// 1: one-step errors; 2: errors of forecasts up to a horizon ahead; 3: the scale they are
// weighed on.
constexpr std::uint32_t kStateVersion = 3;
}  // namespace

void AutomaticModel::save_state(ByteWriter& out) const {
    out.u32(legacy_ ? 1 : kStateVersion);
    out.u64(training_size_);
    out.u64(error_history_length_);
    out.u64(window_);
    out.i64(clock_);
    out.doubles(buffer_);
    out.u64(candidates_.size());
    for (const auto& c : candidates_) {
        out.model(c.model->serialise());
        out.doubles(c.errors);
        out.u64(c.next);
        out.u64(c.filled);
        if (legacy_) continue;
        // The entries before the judged observations are never read again.
        const std::size_t skip = first_kept() - errors_base_;
        out.doubles(c.error_sum.data() + skip, c.error_sum.size() - skip);
        out.doubles(c.error_count.data() + skip, c.error_count.size() - skip);
        out.u64(c.paths.size());
        for (const auto& p : c.paths) {
            out.i64(p.origin);
            out.doubles(p.values);
        }
    }
    if (legacy_) return;
    out.doubles(recent_);
    out.u64(scored_from_);
    out.u64(horizon_);
    out.u64(horizon_at_);
    out.u64(first_kept());
    out.f64(scale_.log_offset);
}

void AutomaticModel::load_state(ByteReader& in) {
    const std::uint32_t version = in.u32();
    if (version < 1 || version > kStateVersion) throw std::invalid_argument("auto model bytes of an unknown version");
    std::size_t training = in.u64(), history = in.u64();
    AutomaticModel a(training, history);
    a.legacy_ = version == 1;
    auto corrupt = [] { corrupt_bytes("inconsistent auto state"); };
    // Every field is held to what the model makes: counts within the observations,
    // errors and observations finite, candidates that take time stamps and were given
    // every observation (a candidate of its own kind would nest without end).
    a.window_ = in.u64();
    a.clock_ = in.i64_in(0, std::int64_t{1} << 62);
    a.buffer_ = in.finite_doubles();
    std::size_t count = in.count(8);
    const std::size_t n = static_cast<std::size_t>(a.clock_);
    if (count == 0 ? a.buffer_.size() >= a.training_size_ : !a.buffer_.empty() || n < a.training_size_) corrupt();
    // Absolute errors and their counts are >= 0 (an error +inf where a forecast was); a sum
    // of errors on the caller's scale may be NaN (inf - inf).
    auto errors = [&in, &corrupt](bool sums) {
        std::vector<double> v = in.doubles();
        for (double e : v)
            if (sums ? e < 0.0 : !(e >= 0.0)) corrupt();
        return v;
    };
    for (std::size_t i = 0; i < count; ++i) {
        std::string bytes = in.text();
        Candidate c{restore(bytes.data(), bytes.size()), errors(false), 0, 0, {}, {}, {}};
        if (dynamic_cast<const AutomaticModel*>(c.model.get()) || c.model->takes_exogenous() ||
            c.model->last_time_updated() != a.clock_ - 1)
            corrupt();
        c.next = in.u64();
        c.filled = in.u64();
        if (c.errors.size() != a.window_ || c.next >= c.errors.size() || c.filled > c.errors.size()) corrupt();
        if (!a.legacy_) {
            c.error_sum = errors(true);
            c.error_count = errors(false);
            const std::size_t paths = in.count(16);
            for (std::size_t j = 0; j < paths; ++j) {
                Path p{in.i64(), {}};
                p.values = in.finite_doubles();  // forecasts, finite from finite data
                if (p.origin >= a.clock_ || p.values.empty()) corrupt();
                c.paths.push_back(std::move(p));
            }
            if (c.error_count.size() != c.error_sum.size() ||
                (i > 0 && c.error_sum.size() != a.candidates_.front().error_sum.size()))
                corrupt();
        }
        a.candidates_.push_back(std::move(c));
    }
    if (!a.legacy_) {
        a.recent_ = in.finite_doubles();
        a.scored_from_ = in.u64();
        a.horizon_ = in.u64();
        a.horizon_at_ = in.u64();
        a.errors_base_ = in.u64();
        if (version >= 3) a.scale_.log_offset = in.finite_or_nan();
        const std::size_t entries = a.candidates_.empty() ? 0 : a.candidates_.front().error_sum.size();
        // The horizon is a season of the recent observations or a dozen steps, at least
        // error_history_length; the error entries run from errors_base_ to the clock.
        const std::size_t longest = std::max(a.error_history_length_, kRecent);
        if (a.recent_.size() >= 2 * kRecent || a.horizon_ > longest || a.scored_from_ > n) corrupt();
        if (!a.candidates_.empty() &&
            (a.horizon_ < 1 || a.errors_base_ < a.scored_from_ || a.errors_base_ > n || a.errors_base_ + entries != n))
            corrupt();
        // Bytes of this version start the entries at the first observation judged; older
        // ones may keep entries before it.
        if (a.errors_base_ <= n) a.judged_from_ = judged_from(n, a.scored_from_, a.horizon_, a.errors_base_);
    }
    *this = std::move(a);
}

// ------------------------------------------------------------------ factory

void register_automatic(Registry& r) {
    r.add(ModelKind{
        "auto",
        {"min_training_data", "error_history_length", "log_offset"},
        [](const Params& p) -> std::unique_ptr<ForecastModel> {
            std::int64_t training = p.integer("min_training_data").value_or(8);
            std::int64_t history = p.integer("error_history_length").value_or(2);
            if (training < 8)
                throw std::invalid_argument("auto: too few points: min_training_data must be at least 8, got " +
                                            std::to_string(training));
            if (history < 1 || history > static_cast<std::int64_t>(AutomaticModel::kMaxHorizon))
                throw std::invalid_argument("auto: error_history_length must be from 1 to " +
                                            std::to_string(AutomaticModel::kMaxHorizon) + ", got " +
                                            std::to_string(history));
            return std::make_unique<AutomaticModel>(static_cast<std::size_t>(training),
                                                    static_cast<std::size_t>(history), value_scale(p));
        },
        [] { return std::make_unique<AutomaticModel>(); },
        {},
        {"observations before the candidates are chosen, at least 8 (default 8)",
         "the fewest steps ahead each candidate's forecasts are judged on, 1 to 1,000,000 (default 2; the horizon is "
         "the longest season found, else 12 steps)",
         "c when the values are ln(v + c) of a series v: candidates are ranked by their errors of v, and Holt-Winters "
         "candidates weigh theirs so (default None: errors of the values as given)"}});
}

}  // namespace velmora::core::engine
