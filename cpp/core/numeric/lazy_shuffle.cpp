#include "core/numeric/lazy_shuffle.hpp"

namespace velmora::core::numeric {

std::size_t LazyShuffle::at(std::size_t i) const {
    const auto it = moved_.find(i);
    return it == moved_.end() ? i : it->second;
}

std::size_t LazyShuffle::next() {
    // Swap slot next_ with a slot drawn from next_ .. n-1 and hand out what lands in next_.
    const std::size_t j = next_ + static_cast<std::size_t>(rng_.below(n_ - next_));
    const std::size_t chosen = at(j);
    if (j != next_) moved_[j] = at(next_);
    moved_.erase(next_);  // slot next_ is never read again
    ++next_;
    return chosen;
}

}  // namespace velmora::core::numeric
