// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_mean_shift_stat: the block HotellingT2 over the
// modelling library's HotellingT2 (fit on X and y).
#include "bind/block_layer.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_mean_shift_stat, m) {
    vb::define_detector_block(m, "HotellingT2", "velmora.deps.zarn.anomaly_detection.algorithms",
                              "zarn.anomaly_detection.algorithms.HotellingT2", "ceb7edfb-987b-4224-b503-37066534180c",
                              vb::FitInputs::XY, false);
}
