// velmora.deps.zarn.preprocessing.ts_transformer: the window transformers and the
// target-transformer base where the pipeline forecaster and the lookback selection look
// for them.  One implementation: the classes are those of
// velmora.zarn.transformers.preprocessing.ts_transformer.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(ts_transformer, m) {
    for (const char* name :
         {"TargetTransformer", "Flatten", "DifferenceFlatten", "LocalizedFlatten", "DifferenceFlattenX",
          "LocalizedFlattenX", "NormalizedFlatten", "DifferenceNormalizedFlatten"})
        m.attr(name) = vb::import_from("velmora.zarn.transformers.preprocessing.ts_transformer", name);
}
