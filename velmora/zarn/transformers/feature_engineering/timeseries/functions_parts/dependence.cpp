#include "families.hpp"

namespace velmora::features_module {

void register_dependence_features(pybind11::module_& /*m*/) {}

}  // namespace velmora::features_module
