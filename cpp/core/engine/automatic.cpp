#include "core/engine/automatic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "core/engine/refits.hpp"
#include "core/engine/registry.hpp"
#include "core/engine/season.hpp"
#include "core/engine/serial.hpp"

namespace velmora::core::engine {

AutomaticModel::AutomaticModel(std::size_t training_size, std::size_t error_history_length)
    : training_size_(training_size), error_history_length_(error_history_length), window_(error_history_length) {
    if (training_size_ < 8)
        throw std::invalid_argument("auto: too few points: min_training_data must be at least 8, got " +
                                    std::to_string(training_size_));
    if (error_history_length_ < 1) throw std::invalid_argument("auto: error_history_length must be at least 1");
}

AutomaticModel::AutomaticModel(const AutomaticModel& o)
    : ForecastModel(o),
      training_size_(o.training_size_),
      error_history_length_(o.error_history_length_),
      window_(o.window_),
      clock_(o.clock_),
      buffer_(o.buffer_) {
    candidates_.reserve(o.candidates_.size());
    for (const auto& c : o.candidates_) candidates_.push_back(Candidate{c.model->clone(), c.errors, c.next, c.filled});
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
    }
    return *this;
}

double AutomaticModel::Candidate::score() const {
    if (filled == 0 || !model->is_initialized()) return std::numeric_limits<double>::infinity();
    double s = 0.0;
    for (std::size_t i = 0; i < filled; ++i) s += errors[i];
    return s / static_cast<double>(filled);
}

bool AutomaticModel::initialized() const {
    for (const auto& c : candidates_)
        if (c.model->is_initialized()) return true;
    return false;
}

void AutomaticModel::feed(Candidate& c, double y) {
    if (c.model->is_initialized()) {
        double e = std::fabs(y - c.model->forecast_ahead(1, nullptr, 0));
        c.errors[c.next] = e;
        c.next = (c.next + 1) % c.errors.size();
        c.filled = std::min(c.filled + 1, c.errors.size());
    }
    c.model->update(clock_, y);
}

void AutomaticModel::start() {
    const double* y = buffer_.data();
    const std::size_t n = buffer_.size();
    // The candidates train on the first part and are scored one step ahead on the rest.
    std::size_t holdout = std::max<std::size_t>(2, n / 4);
    CandidateSpec spec;
    spec.training_size = n - holdout;
    for (std::size_t s : find_seasons(y, n, 2, 0.0, spec.training_size / 2))
        if (2 * s <= spec.training_size) spec.seasons.push_back(s);
    std::size_t longest = 1;
    for (std::size_t s : spec.seasons) longest = std::max(longest, s);
    window_ = std::max(error_history_length_, longest);
    for (const ModelKind& k : registry().kinds()) {
        if (!k.candidates || k.name == kind()) continue;
        for (auto& m : k.candidates(spec)) {
            if (m->takes_exogenous()) continue;
            candidates_.push_back(Candidate{std::move(m), std::vector<double>(window_, 0.0), 0, 0});
        }
    }
    if (candidates_.empty()) throw std::runtime_error("auto: no model kind offers candidates");
    for (std::size_t t = 0; t < n; ++t) feed_all(y[t]);
    buffer_.clear();
    buffer_.shrink_to_fit();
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
    std::size_t work = 0;
    for (const auto& c : candidates_) work += c.model->pending_work() + 1;
    return work;
}

void AutomaticModel::feed_all(double y) {
    // A candidate that refuses a value or fails leaves the race; the others go on, so
    // one model kind's limits never stop the automatic model.
    std::string last_error;
    for (std::size_t i = 0; i < candidates_.size();) {
        try {
            feed(candidates_[i], y);
            ++i;
        } catch (const std::exception& e) {
            last_error = e.what();
            candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (candidates_.empty()) throw std::runtime_error("auto: every candidate model failed: " + last_error);
    ++clock_;
}

std::vector<std::size_t> AutomaticModel::ranking() const {
    std::vector<std::size_t> order(candidates_.size());
    std::vector<double> scores(candidates_.size());
    for (std::size_t i = 0; i < candidates_.size(); ++i) scores[i] = candidates_[i].score();
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] < scores[b]; });
    return order;
}

std::ptrdiff_t AutomaticModel::chosen() const {
    for (std::size_t i : ranking())
        if (candidates_[i].model->is_initialized()) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

double AutomaticModel::forecast_steps(std::size_t h) const {
    // The best-scoring candidate; a later one only if its forecast is not finite.
    for (std::size_t i : ranking()) {
        const ForecastModel& m = *candidates_[i].model;
        if (!m.is_initialized()) continue;
        double f = m.forecast_at(static_cast<double>(m.last_time_updated()) + static_cast<double>(h));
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
}

std::unique_ptr<ForecastModel> AutomaticModel::clone_model() const { return std::make_unique<AutomaticModel>(*this); }

std::string AutomaticModel::describe() const {
    std::ptrdiff_t c = chosen();
    if (c < 0)
        return "auto(needs " + std::to_string(training_size_) + " observations, has " + std::to_string(buffer_.size()) +
               ")";
    return "auto(" + std::to_string(candidates_.size()) + " candidates, using " + candidates_[c].model->describe() +
           ")";
}

namespace {
constexpr std::uint32_t kStateVersion = 1;
}

void AutomaticModel::save_state(ByteWriter& out) const {
    out.u32(kStateVersion);
    out.u64(training_size_);
    out.u64(error_history_length_);
    out.u64(window_);
    out.i64(clock_);
    out.doubles(buffer_);
    out.u64(candidates_.size());
    for (const auto& c : candidates_) {
        out.text(c.model->serialise());
        out.doubles(c.errors);
        out.u64(c.next);
        out.u64(c.filled);
    }
}

void AutomaticModel::load_state(ByteReader& in) {
    if (in.u32() != kStateVersion) throw std::invalid_argument("auto model bytes of an unknown version");
    std::size_t training = in.u64(), history = in.u64();
    AutomaticModel a(training, history);
    a.window_ = in.u64();
    a.clock_ = in.i64();
    a.buffer_ = in.doubles();
    std::size_t count = in.count(8);
    for (std::size_t i = 0; i < count; ++i) {
        std::string bytes = in.text();
        Candidate c{restore(bytes.data(), bytes.size()), in.doubles(), 0, 0};
        c.next = in.u64();
        c.filled = in.u64();
        if (c.errors.size() != a.window_ || c.next >= c.errors.size() || c.filled > c.errors.size())
            throw std::invalid_argument("engine model bytes are truncated or corrupt");
        a.candidates_.push_back(std::move(c));
    }
    *this = std::move(a);
}

// ------------------------------------------------------------------ factory

void register_automatic(Registry& r) {
    r.add(ModelKind{"auto",
                    {"min_training_data", "error_history_length"},
                    [](const Params& p) -> std::unique_ptr<ForecastModel> {
                        std::int64_t training = p.integer("min_training_data").value_or(8);
                        std::int64_t history = p.integer("error_history_length").value_or(2);
                        if (training < 8)
                            throw std::invalid_argument(
                                "auto: too few points: min_training_data must be at least 8, got " +
                                std::to_string(training));
                        if (history < 1)
                            throw std::invalid_argument("auto: error_history_length must be at least 1, got " +
                                                        std::to_string(history));
                        return std::make_unique<AutomaticModel>(static_cast<std::size_t>(training),
                                                                static_cast<std::size_t>(history));
                    },
                    [] { return std::make_unique<AutomaticModel>(); },
                    {},
                    {"observations before the candidates are chosen, at least 8 (default 8)",
                     "one-step errors each candidate is scored on, at least 1 (default 2; at least one season)"}});
}

}  // namespace velmora::core::engine
