// The one rule for releasing the GIL.  A kernel that touches only raw buffers (no Python
// object, no allocation through Python) runs without the GIL when its work reaches
// kReleaseGilWork: about one unit per value visited, so a linear kernel passes n, a
// quadratic one n * n (saturating: work_of(n, n)).  Below that, giving the GIL away and
// taking it back costs more than other threads could gain from it.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <limits>

namespace velmora::bind {

inline constexpr std::size_t kReleaseGilWork = 32768;

// a * b without overflow (saturates), for work estimates.
constexpr std::size_t work_of(std::size_t a, std::size_t b) {
    return (b != 0 && a > std::numeric_limits<std::size_t>::max() / b) ? std::numeric_limits<std::size_t>::max()
                                                                       : a * b;
}

// f(), without the GIL when `work` reaches the threshold.
template <class F>
auto without_gil(std::size_t work, F&& f) {
    if (work >= kReleaseGilWork) {
        pybind11::gil_scoped_release release;
        return f();
    }
    return f();
}

}  // namespace velmora::bind
