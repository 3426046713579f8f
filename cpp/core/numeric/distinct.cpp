#include "core/numeric/distinct.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velmora::core::numeric {

namespace {

constexpr std::uint64_t kEmpty = ~std::uint64_t{0};  // a NaN pattern: never a key

// Open addressing with linear probing on the bit patterns of the values; grows at half load.
class Counter {
public:
    explicit Counter(std::size_t expected) {
        std::size_t cap = 16;
        // Start small (the table grows at half load): many series hold few distinct values,
        // and a small table stays in cache.
        while (cap < 2 * expected && cap < 2048) cap <<= 1;
        reset(cap);
    }

    void add(double v, std::size_t times) {
        if (v == 0.0) v = 0.0;  // one key for both zeros
        std::uint64_t k;
        std::memcpy(&k, &v, sizeof k);
        std::size_t h = slot(k);
        while (true) {
            Slot& e = slots_[h];
            if (e.key == k) {
                e.count += times;
                return;
            }
            if (e.key == kEmpty) {
                e.key = k;
                e.count = times;
                if (2 * ++used_ > slots_.size()) grow();
                return;
            }
            h = (h + 1) & mask_;
        }
    }

    // The count of v (a value that was added).
    std::size_t find(double v) const {
        std::uint64_t k;
        std::memcpy(&k, &v, sizeof k);
        std::size_t h = slot(k);
        while (slots_[h].key != k) h = (h + 1) & mask_;
        return slots_[h].count;
    }

    template <class F>
    void each(F f) const {
        for (const Slot& e : slots_) {
            if (e.key == kEmpty) continue;
            double v;
            std::memcpy(&v, &e.key, sizeof v);
            f(v, e.count);
        }
    }

private:
    struct Slot {
        std::uint64_t key;
        std::size_t count;
    };
    std::vector<Slot> slots_;
    std::size_t mask_ = 0, used_ = 0;
    int shift_ = 0;

    std::size_t slot(std::uint64_t k) const {
        return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
    }

    void reset(std::size_t cap) {
        slots_.assign(cap, Slot{kEmpty, 0});
        mask_ = cap - 1;
        used_ = 0;
        shift_ = 64 - __builtin_ctzll(cap);
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        reset(old.size() * 2);
        for (const Slot& e : old) {
            if (e.key == kEmpty) continue;
            std::size_t h = slot(e.key);
            while (slots_[h].key != kEmpty) h = (h + 1) & mask_;
            slots_[h] = e;
            ++used_;
        }
    }
};

Counter count(const double* x, std::size_t n) {
    Counter c(n);
    std::size_t i = 0;
    while (i < n) {
        // a run of equal neighbours (common in sampled signals) goes in as one entry
        std::size_t j = i + 1;
        while (j < n && x[j] == x[i]) ++j;
        c.add(x[i], j - i);
        i = j;
    }
    return c;
}

}  // namespace

DistinctTally tally_distinct(const double* x, std::size_t n) {
    DistinctTally t;
    count(x, n).each([&t](double, std::size_t c) {
        ++t.distinct;
        if (c > 1) {
            ++t.reoccurring_values;
            t.reoccurring_points += c;
        }
    });
    return t;
}

void distinct_sorted(const double* x, std::size_t n, std::vector<double>& values, std::vector<std::size_t>& counts) {
    const Counter c = count(x, n);
    values.clear();
    c.each([&values](double v, std::size_t) { values.push_back(v); });
    std::sort(values.begin(), values.end());
    counts.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) counts[i] = c.find(values[i]);
}

}  // namespace velmora::core::numeric
