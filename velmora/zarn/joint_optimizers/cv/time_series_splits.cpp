// velmora.zarn.joint_optimizers.cv.time_series_splits: the holdout splitter where the
// windowed forecaster looks for its default cross-validation setting.  One
// implementation: the class is that of velmora.deps.zarn.model_selection._split.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(time_series_splits, m) {
    m.attr("TimeSeriesTrainTestSplit") =
        vb::import_from("velmora.deps.zarn.model_selection._split", "TimeSeriesTrainTestSplit");
}
