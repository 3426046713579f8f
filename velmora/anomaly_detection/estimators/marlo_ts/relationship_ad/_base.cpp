// velmora.anomaly_detection.estimators.marlo_ts.relationship_ad._base: the base of the
// relationship preset pipelines, the anomaly pipeline WindowAD over single rows (a
// lookback_win of None is one row), whose model scores how a row breaks the relations
// between its columns.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(_base, m) {
    vb::ClassBuilder(m, "Base",
                     {vb::import_attr("velmora.deps.zarn.time_series.pipeline._anomaly_pipelines", "WindowAD")})
        .doc("Relationship anomaly pipeline: the base of the relationship presets.")
        .finish();
}
