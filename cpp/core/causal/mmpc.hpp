// The subset loops of the max-min parents-and-children search (MMPC): which
// conditioning sets one candidate is tested with, in which order, and when a loop
// stops early.  The tests themselves belong to the caller (a callable per subset), and
// so do the values they return: the loops only compare them, through the caller's
// comparison functions, so that a value keeps its own type and NaN behaves as it does
// for the caller.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace velmora::core::causal {

// The subsets of size k of the positions 0..m-1, in lexicographic order of positions:
// each subset lists its positions ascending, and subsets are ordered by their first
// position, then their second, and so on.  Size 0 gives one empty subset.
class Combinations {
public:
    Combinations(std::size_t m, std::size_t k);
    // Moves to the next subset; false when there is none left.  The first call gives
    // the first subset.
    bool next();
    const std::vector<std::size_t>& positions() const { return pos_; }

private:
    std::size_t m_, k_;
    std::vector<std::size_t> pos_;
    bool started_ = false, done_ = false;
};

// Phase 1: the running minimum of one variable over the subsets that contain a marked
// position (the candidate added last), within the window of sizes n down to n - K of
// its n >= 1 candidates (none for a negative K; at most down to size 0).  `start` is the minimum carried
// from earlier rounds; `test(positions)` gives the value of one subset; `less(a, b)` is
// a < b and `is_zero(v)` tells whether v equals 0.  The zero test is made between
// sizes only: once a size has brought the minimum to 0, that size is finished and the
// loop stops before the next.
template <class Value, class Test, class Less, class IsZero>
Value min_over_window(std::size_t n, long long K, const std::vector<bool>& marked, Value start, Test&& test,
                      Less&& less, IsZero&& is_zero) {
    Value min_value = std::move(start);
    // Sizes from n down to, but not including, max(n - K - 1, -1).
    long long stop = static_cast<long long>(n) - K - 1;
    if (stop < -1) stop = -1;
    for (long long i = static_cast<long long>(n); i > stop; --i) {
        if (is_zero(min_value)) return min_value;
        Combinations subsets(n, static_cast<std::size_t>(i));
        while (subsets.next()) {
            bool has_marked = false;
            for (std::size_t p : subsets.positions())
                if (marked[p]) {
                    has_marked = true;
                    break;
                }
            if (!has_marked) continue;
            Value v = test(subsets.positions());
            if (less(v, min_value)) min_value = std::move(v);
        }
    }
    return min_value;
}

// Phase 2: the running maximum of one candidate over every subset of its m >= 1
// conditioning candidates, sizes m down to 0.  `zero` starts the maximum;
// `test(positions)` gives the value of one subset; `greater(a, b)` is a > b; `is_one(v)`
// tells whether v equals 1.  The test for 1 is made between sizes only: when a size has
// brought the maximum to 1, `on_stop(last_positions, maximum)` is called with the last
// subset tested and the loop returns before the next size.
template <class Value, class Test, class Greater, class IsOne, class OnStop>
Value max_over_subsets(std::size_t m, Value zero, Test&& test, Greater&& greater, IsOne&& is_one, OnStop&& on_stop) {
    Value max_value = std::move(zero);
    std::vector<std::size_t> last;
    for (long long i = static_cast<long long>(m); i >= 0; --i) {
        if (is_one(max_value)) {
            on_stop(last, max_value);
            return max_value;
        }
        Combinations subsets(m, static_cast<std::size_t>(i));
        while (subsets.next()) {
            last = subsets.positions();
            Value v = test(subsets.positions());
            if (greater(v, max_value)) max_value = std::move(v);
        }
    }
    return max_value;
}

}  // namespace velmora::core::causal
