#include "core/engine/registry.hpp"

namespace velmora::core::engine {
void register_automatic(Registry&) {}
}  // namespace velmora::core::engine
