#include "core/engine/registry.hpp"

namespace velmora::core::engine {
void register_holt_winters(Registry&) {}
}  // namespace velmora::core::engine
