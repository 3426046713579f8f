// velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_triple_smooth: the block BandGuardTripleSmooth, the library's
// PointwiseBoundedAnomalyDetector with the engine algorithm "hw" of type "multiplicative" and a confidence level of 0.95 unless one is given.
// The constructor hands every argument on to the first constructor after
// SKLearnEstimatorMixin in the instance's method resolution order.
#include "bind/block_layer.hpp"

namespace vb = velmora::bind;

PYBIND11_MODULE(band_guard_triple_smooth, m) {
    vb::define_bounded_block(
        m, {"BandGuardTripleSmooth", "db59838b-1133-4d14-80a0-4f70b7c02469", {"hw", "multiplicative", true}, false});
}
