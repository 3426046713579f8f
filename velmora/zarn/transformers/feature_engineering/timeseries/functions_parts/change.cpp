#include "families.hpp"

namespace velmora::features_module {

void register_change_features(pybind11::module_& /*m*/) {}

}  // namespace velmora::features_module
