// A random order of 0 .. n-1 handed out one index at a time: Fisher-Yates on a virtual
// array, whose displaced entries alone are kept (a hash map), so that taking the first
// k indices of an order of n costs k draws and O(k) memory whatever n is.  The draws
// come from the core's own seeded generator, so a seed gives the same order on every
// platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "core/anomaly/places.hpp"

namespace velmora::core::numeric {

class LazyShuffle {
public:
    LazyShuffle(std::size_t n, std::uint64_t seed) : n_(n), rng_(seed) {}
    // True while indices remain.
    bool more() const { return next_ < n_; }
    // The next index of the order; requires more().
    std::size_t next();
    std::size_t size() const { return n_; }

private:
    std::size_t at(std::size_t i) const;
    std::size_t n_, next_ = 0;
    anomaly::PlaceRng rng_;
    std::unordered_map<std::size_t, std::size_t> moved_;  // virtual slot -> index held there
};

}  // namespace velmora::core::numeric
