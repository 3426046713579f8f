#pragma once

namespace velmora::core {

// The package's release, reported by velmora.version.__version__.
const char* version();

}  // namespace velmora::core
