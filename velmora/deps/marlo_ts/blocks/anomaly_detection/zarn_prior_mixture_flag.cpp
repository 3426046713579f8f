// velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_prior_mixture_flag: the block BayesianGMMOutlier over the
// modelling library's BayesianGMMOutlier (fit on X and y).
#include "bind/block_layer.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(zarn_prior_mixture_flag, m) {
    vb::define_detector_block(m, "BayesianGMMOutlier",
                              "velmora.deps.zarn.anomaly_detection.algorithms.bayesian_gmm_outlier",
                              "zarn.anomaly_detection.algorithms.bayesian_gmm_outlier.BayesianGMMOutlier",
                              "0318bba1-0277-464d-be07-eb2111fa4e41", vb::FitInputs::XY, false);
}
