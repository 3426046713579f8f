/*
 * Returns the release as a string literal, which callers must not free.
 */
#include "core/version.hpp"

namespace velmora::core {

const char* version() { return "4.0.10"; }

}  // namespace velmora::core
