#include "core/causal/mmpc.hpp"

namespace velmora::core::causal {

Combinations::Combinations(std::size_t m, std::size_t k) : m_(m), k_(k) {
    if (k_ > m_) done_ = true;
}

bool Combinations::next() {
    if (done_) return false;
    if (!started_) {
        started_ = true;
        pos_.resize(k_);
        for (std::size_t i = 0; i < k_; ++i) pos_[i] = i;
        return true;
    }
    // The rightmost position that can still move right, then its followers packed
    // behind it.
    std::size_t i = k_;
    while (i > 0) {
        --i;
        if (pos_[i] < m_ - k_ + i) {
            ++pos_[i];
            for (std::size_t j = i + 1; j < k_; ++j) pos_[j] = pos_[j - 1] + 1;
            return true;
        }
    }
    done_ = true;
    return false;
}

}  // namespace velmora::core::causal
