// velmora.deps.zarn.imputation.interpolators: the interpolating imputers under the path
// the imputation catalogue imports them from.  They are the imputers of
// velmora.zarn.imputers.interpolators (one implementation), re-exported.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

PYBIND11_MODULE(interpolators, m) {
    for (const char* name : {"AkimaImputer", "BaryCentricImputer", "CubicImputer", "QuadraticImputer", "LinearImputer",
                             "PolynomialImputer", "SplineImputer"})
        m.attr(name) = vb::import_from("velmora.zarn.imputers.interpolators", name);
}
