// velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_smoother: the block BandGuardSmoother, the library's
// PointwiseBoundedAnomalyDetector with the engine algorithm "bats" and a confidence level of 0.95 unless one is given.
// The constructor hands every argument on to the first constructor after
// SKLearnEstimatorMixin in the instance's method resolution order.
#include "bind/block_layer.hpp"

namespace vb = velmora::bind;

PYBIND11_MODULE(band_guard_smoother, m) {
    vb::define_bounded_block(
        m, {"BandGuardSmoother", "ee86022b-a426-4a7f-8b67-5c8340764221", {"bats", nullptr, true}, true});
}
