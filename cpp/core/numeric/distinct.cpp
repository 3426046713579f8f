#include "core/numeric/distinct.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "core/numeric/npexact.hpp"

namespace velmora::core::numeric {

namespace {

constexpr std::uint64_t kEmpty = ~std::uint64_t{0};  // a NaN pattern: never a key
constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
// Up to this many values go into one table; longer arrays are first split on the top bits
// of the hash into parts of about this size, each counted in its own table (which stays in
// cache, where one table for all the values would not).
constexpr std::size_t kPart = 4096;

inline std::uint64_t key_of(double v) {
    if (v == 0.0) v = 0.0;  // one key for both zeros
    std::uint64_t k;
    std::memcpy(&k, &v, sizeof k);
    return k;
}

inline double value_of(std::uint64_t k) {
    double v;
    std::memcpy(&v, &k, sizeof v);
    return v;
}

struct Slot {
    std::uint64_t key;
    std::size_t count;
};

// Open addressing with linear probing, indexed by the hash bits just below the top `skip`
// bits (those chose the part).  Sized for an expected number of keys (load at most 1/2); it
// doubles when more come.
class Table {
public:
    Table(std::vector<Slot>& storage, std::vector<Slot>& spare, std::size_t keys, int skip)
        : slots_(&storage), spare_(&spare), skip_(skip) {
        std::size_t cap = 16;
        while (cap < 2 * keys) cap <<= 1;
        reset(cap);
    }

    // Adds the key; returns its count before.
    std::size_t add(std::uint64_t k) {
        std::size_t i = index(k);
        while (true) {
            Slot& e = base_[i];
            if (e.key == k) return e.count++;
            if (e.key == kEmpty) {
                e.key = k;
                e.count = 1;
                if (2 * ++used_ > mask_ + 1) grow();
                return 0;
            }
            i = (i + 1) & mask_;
        }
    }

    std::size_t size() const { return used_; }

    template <class F>
    void each(F& f) const {
        for (std::size_t i = 0; i <= mask_; ++i) {
            const Slot& e = (*slots_)[i];
            if (e.key != kEmpty) f(value_of(e.key), e.count);
        }
    }

private:
    std::vector<Slot>* slots_;
    std::vector<Slot>* spare_;
    Slot* base_ = nullptr;  // slots_->data()
    std::size_t mask_ = 0, used_ = 0;
    int skip_ = 0, shift_ = 0;

    std::size_t index(std::uint64_t k) const { return static_cast<std::size_t>((k * kMul) >> shift_) & mask_; }

    void reset(std::size_t cap) {
        if (slots_->size() < cap) slots_->resize(cap);
        std::fill(slots_->begin(), slots_->begin() + static_cast<std::ptrdiff_t>(cap), Slot{kEmpty, 0});
        base_ = slots_->data();
        mask_ = cap - 1;
        used_ = 0;
        shift_ = 64 - skip_ - __builtin_ctzll(cap);
    }

    void grow() {
        const std::size_t old_cap = mask_ + 1;
        std::swap(slots_, spare_);
        reset(old_cap * 2);
        for (std::size_t j = 0; j < old_cap; ++j) {
            const Slot& e = (*spare_)[j];
            if (e.key == kEmpty) continue;
            std::size_t i = index(e.key);
            while ((*slots_)[i].key != kEmpty) i = (i + 1) & mask_;
            (*slots_)[i] = e;
            ++used_;
        }
    }
};

std::vector<Slot>& table_storage(int which) {
    thread_local std::vector<Slot> s[2];
    return s[which];
}

// Calls f(value, count) for every distinct value of x (no NaN), in no particular order.
// With stop_at_repeat, stops (returning true) at the first value met a second time.
template <class F>
bool for_each_distinct(const double* x, std::size_t n, F f, bool stop_at_repeat) {
    std::vector<Slot>& storage = table_storage(0);
    std::vector<Slot>& spare = table_storage(1);
    if (n <= kPart) {
        Table t(storage, spare, n, 0);
        for (std::size_t i = 0; i < n; ++i)
            if (t.add(key_of(x[i])) != 0 && stop_at_repeat) return true;
        t.each(f);
        return false;
    }
    {
        // The first values tell the kind of series: where they repeat much (a sampled signal
        // of limited resolution), one table for all the values stays small and in cache;
        // else the values are split into parts.
        Table t(storage, spare, kPart / 4, 0);
        std::size_t i = 0;
        for (; i < kPart; ++i)
            if (t.add(key_of(x[i])) != 0 && stop_at_repeat) return true;
        if (4 * t.size() <= kPart) {
            for (; i < n; ++i)
                if (t.add(key_of(x[i])) != 0 && stop_at_repeat) return true;
            t.each(f);
            return false;
        }
    }
    int bits = 1;
    while ((n >> bits) > kPart && bits < 16) ++bits;
    const std::size_t parts = std::size_t{1} << bits;
    const int down = 64 - bits;
    std::vector<std::size_t> start(parts + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++start[((key_of(x[i]) * kMul) >> down) + 1];
    for (std::size_t p = 0; p < parts; ++p) start[p + 1] += start[p];
    thread_local std::vector<std::uint64_t> keys;
    keys.resize(n);
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = key_of(x[i]);
        keys[fill[(k * kMul) >> down]++] = k;
    }
    // Each part's table is sized for about as many distinct values as the part before held
    // (the first for a few hundred); the parts are alike, as the hash spreads the values.
    std::size_t expect = 256;
    for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t b = start[p], e = start[p + 1];
        Table t(storage, spare, std::min(expect, e - b), bits);
        for (std::size_t i = b; i < e; ++i)
            if (t.add(keys[i]) != 0 && stop_at_repeat) return true;
        t.each(f);
        expect = t.size() + t.size() / 4 + 8;
    }
    return false;
}

// ---------------------------------------------------------------- values on a grid

// Rounded measurements lie on a grid of one spacing.  Their distinct values are then counted
// in a table with one slot per grid point, the slot of a value being its position on the
// grid: a series that moves in small steps keeps to a few neighbouring slots (in cache), and
// the slots hold the values in ascending order (the slot grows with the value).  Where two
// values meet in one slot the grid read off the first values does not fit the series, and
// the table is given up for the hash table or the sort.
constexpr std::size_t kGridMin = 16384;  // shorter series are counted by hashing
constexpr std::size_t kGridMaxSlots = 1 << 22;

// Calls f(value, count) for every distinct value of x (no NaN, n >= kGridMin), in ascending
// order; false, having called nothing, when the values do not lie on a grid that the first
// values show.
template <class F>
bool for_each_on_grid(const double* x, std::size_t n, F f) {
    // the spacing: the smallest step between neighbouring values among the first ones
    const std::size_t head = n < kPart ? n : kPart;
    double step = std::numeric_limits<double>::infinity();
    for (std::size_t i = 1; i < head; ++i) {
        const double d = std::fabs(x[i] - x[i - 1]);
        if (d > 0.0 && d < step) step = d;
    }
    if (!(step < std::numeric_limits<double>::infinity())) return false;
    const double lo = amin(x, n), hi = amax(x, n);
    if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
    const double inv = 1.0 / step;
    const double span = (hi - lo) * inv;
    if (!(span < static_cast<double>(std::min(2 * n, kGridMaxSlots)))) return false;
    const std::size_t cap = static_cast<std::size_t>(span) + 2;
    std::vector<Slot>& slots = table_storage(0);
    if (slots.size() < cap) slots.resize(cap);
    std::fill(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(cap), Slot{kEmpty, 0});
    Slot* base = slots.data();
    // Without a branch on whether the slot is new (which a series that moves about takes
    // either way at random): the key is stored over itself and the count (0 in a new slot)
    // goes up.
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = key_of(x[i]);
        Slot& e = base[static_cast<std::size_t>(static_cast<std::int64_t>((x[i] - lo) * inv + 0.5))];
        if ((e.key != k) & (e.key != kEmpty)) return false;  // two values in one slot: finer than the grid
        e.key = k;
        ++e.count;
    }
    for (std::size_t j = 0; j < cap; ++j)
        if (base[j].key != kEmpty) f(value_of(base[j].key), base[j].count);
    return true;
}

}  // namespace

bool any_repeated(const double* x, std::size_t n) {
    // A repeat among the first values ends the search early; else every value is counted.
    const std::size_t head = n < kPart ? n : kPart;
    if (for_each_distinct(x, head, [](double, std::size_t) {}, true)) return true;
    if (head == n) return false;
    return for_each_distinct(x, n, [](double, std::size_t) {}, true);
}

DistinctTally tally_distinct(const double* x, std::size_t n) {
    DistinctTally t;
    const auto add = [&t](double, std::size_t c) {
        ++t.distinct;
        if (c > 1) {
            ++t.reoccurring_values;
            t.reoccurring_points += c;
        }
    };
    if (n >= kGridMin && for_each_on_grid(x, n, add)) return t;
    for_each_distinct(x, n, add, false);
    return t;
}

bool tally_on_grid(const double* x, std::size_t n, DistinctTally& t) {
    DistinctTally r;
    if (n < kGridMin || !for_each_on_grid(
                            x, n,
                            [&r](double, std::size_t c) {
                                ++r.distinct;
                                if (c > 1) {
                                    ++r.reoccurring_values;
                                    r.reoccurring_points += c;
                                }
                            }))
        return false;
    t = r;
    return true;
}

namespace {

// The term of reoccurring_sum for a distinct value occurring c times: 0 for a value that
// occurs once, whatever it is (an infinity seen once takes no part in the sum).
inline double reoccurring_product(double v, std::size_t c, bool each_occurrence) {
    if (v == 0.0) v = 0.0;  // a run of zeros is +0.0, whichever sign came first
    if (c < 2) return 0.0;
    return (each_occurrence ? static_cast<double>(c) : 1.0) * v;
}

}  // namespace

bool reoccurring_sum_on_grid(const double* x, std::size_t n, bool each_occurrence, double& out) {
    if (n < kGridMin) return false;
    thread_local std::vector<double> products;
    products.clear();
    if (!for_each_on_grid(
            x, n, [&](double v, std::size_t c) { products.push_back(reoccurring_product(v, c, each_occurrence)); }))
        return false;
    out = sum(products.data(), products.size());
    return true;
}

double reoccurring_sum(const double* x, std::size_t n, bool each_occurrence) {
    // numpy.sum over all distinct values in ascending order of w * value, w the count (or 1
    // when not each_occurrence), for the values that occur more than once, and of 0 for the
    // others (an infinity among them too).  Only the reoccurring values are sorted: the
    // others add zeros, and only their number below each reoccurring value is needed to put
    // the products at their places.
    double on_grid = 0.0;
    if (reoccurring_sum_on_grid(x, n, each_occurrence, on_grid)) return on_grid;
    std::vector<std::pair<double, std::size_t>> again;
    std::vector<double> once;
    for_each_distinct(
        x, n,
        [&](double v, std::size_t c) {
            if (c > 1) {
                again.emplace_back(v, c);
            } else {
                once.push_back(v);
            }
        },
        false);
    const std::size_t distinct = again.size() + once.size();
    if (again.empty()) return 0.0;  // a sum of zeros, started from 0.0
    std::sort(again.begin(), again.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // below[j]: values occurring once that lie below again[j] (and above again[j - 1]).
    std::vector<std::size_t> below(again.size() + 1, 0);
    for (double v : once) {
        const auto it = std::upper_bound(again.begin(), again.end(), v,
                                         [](double a, const std::pair<double, std::size_t>& b) { return a < b.first; });
        ++below[static_cast<std::size_t>(it - again.begin())];
    }
    std::vector<double> products(distinct, 0.0);
    std::size_t pos = 0;
    for (std::size_t j = 0; j < again.size(); ++j) {
        pos += below[j];
        double w = static_cast<double>(again[j].second);
        if (!each_occurrence) w = 1.0;
        products[pos++] = w * again[j].first;
    }
    return sum(products.data(), distinct);
}

namespace {

// Calls f(value, count) for each run of equal values of a sorted array, in ascending order.
template <class F>
void for_each_run(const double* s, std::size_t n, F f) {
    std::size_t i = 0;
    while (i < n) {
        std::size_t j = i + 1;
        while (j < n && s[j] == s[i]) ++j;
        f(s[i], j - i);
        i = j;
    }
}

}  // namespace

DistinctTally tally_sorted(const double* s, std::size_t n) {
    DistinctTally t;
    for_each_run(s, n, [&t](double, std::size_t c) {
        ++t.distinct;
        if (c > 1) {
            ++t.reoccurring_values;
            t.reoccurring_points += c;
        }
    });
    return t;
}

double reoccurring_sum_sorted(const double* s, std::size_t n, bool each_occurrence) {
    // the terms of reoccurring_sum, one per distinct value in ascending order: 0 for a
    // value that occurs once
    std::vector<double> products;
    products.reserve(n);
    for_each_run(s, n,
                 [&](double v, std::size_t c) { products.push_back(reoccurring_product(v, c, each_occurrence)); });
    return sum(products.data(), products.size());
}

}  // namespace velmora::core::numeric
