/*
 * Draws cell positions that a seed makes reproducible. The seed fills the generator's four state
 * words, next() steps them, and below() turns the output into the unbiased integers both drawing
 * functions use. The generator is passed by reference and moves on with every draw, so equal
 * places need the same seed and the same calls in the same order.
 */
#include "core/anomaly/places.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <unordered_set>

namespace velmora::core::anomaly {

namespace {
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

bool by_row_then_column(const Cell& a, const Cell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; }
}  // namespace

PlaceRng::PlaceRng(std::uint64_t seed) {
    for (auto& s : s_) s = splitmix64(seed);
}

std::uint64_t PlaceRng::next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

// 2^64 mod n is found without leaving 64 bits: for n = 3 it is 1, so limit is 2^64 - 2 and only
// the value 2^64 - 1 is drawn again. A power of two rejects nothing.
std::uint64_t PlaceRng::below(std::uint64_t n) {
    // rejection of the incomplete last block of 2^64 mod n values
    const std::uint64_t limit = (~std::uint64_t{0}) - ((~std::uint64_t{0}) % n + 1) % n;
    std::uint64_t x;
    do {
        x = next();
    } while (x > limit);
    return x % n;
}

std::vector<Cell> draw_cells(PlaceRng& rng, std::size_t row_first, std::size_t row_end,
                             const std::vector<std::size_t>& columns, std::size_t k) {
    std::vector<Cell> out;
    if (row_end <= row_first || columns.empty()) return out;
    const std::uint64_t rows = row_end - row_first;
    const std::uint64_t total = rows * columns.size();
    if (k > total) k = static_cast<std::size_t>(total);
    // Floyd's sampling: k distinct numbers of [0, total) in k draws
    std::unordered_set<std::uint64_t> chosen;
    chosen.reserve(k * 2);
    for (std::uint64_t j = total - k; j < total; ++j) {
        const std::uint64_t t = rng.below(j + 1);
        // A repeated t is replaced by j, which cannot be in the set yet because earlier rounds
        // inserted only smaller numbers.
        if (!chosen.insert(t).second) chosen.insert(j);
    }
    out.reserve(k);
    for (std::uint64_t c : chosen)
        out.push_back({row_first + static_cast<std::size_t>(c / columns.size()),
                       columns[static_cast<std::size_t>(c % columns.size())]});
    // The set's iteration order depends on the library, so without this sort equal seeds could
    // give differently ordered cells.
    std::sort(out.begin(), out.end(), by_row_then_column);
    return out;
}

std::vector<Cell> draw_runs(PlaceRng& rng, std::size_t rows, const std::vector<std::size_t>& columns,
                            std::size_t length, std::size_t count) {
    std::vector<Cell> out;
    if (rows == 0 || columns.empty() || length == 0) return out;
    if (length > rows) length = rows;
    // first rows of the runs already placed, per column position, ordered
    std::vector<std::set<std::size_t>> taken(columns.size());
    const std::size_t starts = rows - length + 1;
    for (std::size_t k = 0; k < count; ++k) {
        for (int attempt = 0; attempt < 32; ++attempt) {
            const std::size_t ci = static_cast<std::size_t>(rng.below(columns.size()));
            const std::size_t start = static_cast<std::size_t>(rng.below(starts));
            // a free row must separate [start, start + length) from its neighbours: the
            // next run begins after start + length, the previous one ends before start - 1
            std::set<std::size_t>& mine = taken[ci];
            auto after = mine.lower_bound(start);
            // With length 3 and start 5 the run fills rows 5 to 7: a next run starting at 8 is
            // refused, one at 9 passes; a previous run starting at 2 is refused, one at 1 passes.
            if (after != mine.end() && *after <= start + length) continue;
            if (after != mine.begin() && *std::prev(after) + length + 1 > start) continue;
            mine.insert(start);
            for (std::size_t r = start; r < start + length; ++r) out.push_back({r, columns[ci]});
            break;
        }
    }
    std::sort(out.begin(), out.end(), by_row_then_column);
    return out;
}

}  // namespace velmora::core::anomaly
