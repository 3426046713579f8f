#include "core/stats/trend_filters.hpp"

#include "core/numeric/npexact.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace velmora::core::stats {

namespace {

// The window of a running median as two heaps of ring-buffer slots: the lower one a
// max-heap of the k + 1 smallest keys, the upper one a min-heap of the k largest, so the
// lower heap's top is the median.  Both are max-heaps on sign * key (sign -1 makes the
// upper one a min-heap).  A NaN enters the heaps as +inf (heaps need a total order) and
// is counted: while the window holds one, the median is NaN, as numpy.median gives.
class WindowHeaps {
public:
    explicit WindowHeaps(std::size_t k) : w_(2 * k + 1), key_(w_), heap_of_(w_), pos_(w_) {
        heaps_[kLo].sign = 1.0;
        heaps_[kHi].sign = -1.0;
        heaps_[kLo].slots.reserve(k + 1);
        heaps_[kHi].slots.reserve(k);
    }

    void start(const double* x) {
        std::vector<std::uint32_t> order(w_);
        for (std::size_t s = 0; s < w_; ++s) {
            key_[s] = keyed(x[s]);
            nan_count_ += std::isnan(x[s]) ? 1 : 0;
        }
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(),
                         [this](std::uint32_t a, std::uint32_t b) { return key_[a] < key_[b]; });
        const std::size_t nlo = w_ / 2 + 1;
        // Descending order is a valid max-heap, ascending a valid min-heap.
        for (std::size_t j = 0; j < nlo; ++j) place(kLo, j, order[nlo - 1 - j]);
        for (std::size_t j = nlo; j < w_; ++j) place(kHi, j - nlo, order[j]);
    }

    // Slot s (the value leaving the window, `old`) now holds v.
    void replace(std::size_t s, double old, double v) {
        nan_count_ += (std::isnan(v) ? 1 : 0);
        nan_count_ -= (std::isnan(old) ? 1 : 0);
        key_[s] = keyed(v);
        const unsigned char h = heap_of_[s];
        sift_up(h, pos_[s]);
        sift_down(h, pos_[s]);
        const std::vector<std::uint32_t>& lo = heaps_[kLo].slots;
        const std::vector<std::uint32_t>& hi = heaps_[kHi].slots;
        if (!hi.empty() && key_[lo[0]] > key_[hi[0]]) {
            const std::uint32_t a = lo[0], b = hi[0];
            place(kLo, 0, b);
            place(kHi, 0, a);
            sift_down(kLo, 0);
            sift_down(kHi, 0);
        }
    }

    double median() const {
        if (nan_count_ > 0) return numeric::kNaN;
        return key_[heaps_[kLo].slots[0]];
    }

private:
    static constexpr unsigned char kLo = 0, kHi = 1;
    struct Heap {
        std::vector<std::uint32_t> slots;
        double sign = 1.0;
    };

    static double keyed(double v) { return std::isnan(v) ? std::numeric_limits<double>::infinity() : v; }

    // Whether position i of heap h must sit below position j.
    bool below(const Heap& h, std::size_t i, std::size_t j) const {
        return h.sign * key_[h.slots[i]] < h.sign * key_[h.slots[j]];
    }

    void place(unsigned char h, std::size_t at, std::uint32_t slot) {
        std::vector<std::uint32_t>& slots = heaps_[h].slots;
        if (at == slots.size())
            slots.push_back(slot);
        else
            slots[at] = slot;
        heap_of_[slot] = h;
        pos_[slot] = static_cast<std::uint32_t>(at);
    }

    void swap_in(Heap& h, std::size_t a, std::size_t b) {
        std::swap(h.slots[a], h.slots[b]);
        pos_[h.slots[a]] = static_cast<std::uint32_t>(a);
        pos_[h.slots[b]] = static_cast<std::uint32_t>(b);
    }

    void sift_up(unsigned char which, std::size_t i) {
        Heap& h = heaps_[which];
        while (i > 0) {
            const std::size_t p = (i - 1) / 2;
            if (!below(h, p, i)) break;
            swap_in(h, i, p);
            i = p;
        }
    }

    void sift_down(unsigned char which, std::size_t i) {
        Heap& h = heaps_[which];
        const std::size_t m = h.slots.size();
        for (;;) {
            std::size_t c = 2 * i + 1;
            if (c >= m) break;
            if (c + 1 < m && below(h, c, c + 1)) ++c;
            if (!below(h, i, c)) break;
            swap_in(h, i, c);
            i = c;
        }
    }

    std::size_t w_;
    std::vector<double> key_;
    std::vector<unsigned char> heap_of_;
    std::vector<std::uint32_t> pos_;
    Heap heaps_[2];
    std::size_t nan_count_ = 0;
};

}  // namespace

void running_median(const double* x, std::size_t n, std::size_t k, double* out) {
    const std::size_t w = 2 * k + 1;
    if (w > n) return;
    if (k == 0) {
        std::copy(x, x + n, out);
        return;
    }
    WindowHeaps heaps(k);
    heaps.start(x);
    for (std::size_t i = k;; ++i) {
        // numpy.median of an odd count is the mean of the one middle value.
        const double m = heaps.median();
        out[i] = numeric::mean(&m, 1);
        if (i + k + 1 >= n) break;
        const std::size_t enter = i + k + 1;
        heaps.replace(enter % w, x[enter - w], x[enter]);
    }
}

double theil_sen_slope(const double* y, std::size_t n) {
    std::vector<double> slopes;
    slopes.reserve(n * (n - 1) / 2);
    for (std::size_t i = 1; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) slopes.push_back((y[i] - y[j]) / static_cast<double>(i - j));
    }
    return numeric::median(slopes.data(), slopes.size());
}

EndSlopes end_slopes(const double* src, std::size_t n, std::size_t window) {
    const std::size_t len = std::min(window, n);
    return EndSlopes{theil_sen_slope(src, len), theil_sen_slope(src + (n - len), len)};
}

void straight_ends(const double* src, std::size_t n, std::size_t window, const EndSlopes& slopes, double* dst) {
    const std::size_t half = window / 2;
    const double left_anchor = src[half];
    const double right_anchor = src[n - half - 1];
    for (std::size_t j = 0; j < half; ++j)
        dst[j] = (static_cast<double>(j) - static_cast<double>(half)) * slopes.left + left_anchor;
    for (std::size_t j = 1; j <= half; ++j)
        dst[n - half - 1 + j] = static_cast<double>(j) * slopes.right + right_anchor;
}

void median_trend(const double* x, std::size_t n, std::size_t window, bool integral, double* out) {
    std::vector<double> filtered(x, x + n);
    running_median(x, n, window / 2, filtered.data());
    std::copy(filtered.begin(), filtered.end(), out);
    const EndSlopes slopes = end_slopes(filtered.data(), n, window);
    straight_ends(filtered.data(), n, window, slopes, out);
    if (integral) {
        const std::size_t half = window / 2;
        for (std::size_t j = 0; j < half; ++j) out[j] = std::trunc(out[j]);
        for (std::size_t j = n - half; j < n; ++j) out[j] = std::trunc(out[j]);
    }
}

}  // namespace velmora::core::stats
