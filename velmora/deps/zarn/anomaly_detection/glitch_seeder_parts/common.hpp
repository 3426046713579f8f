// Shared declarations of the synthetic-anomaly module's sources.
#pragma once

#include "bind/toolkit.hpp"
#include "core/anomaly/inject.hpp"

namespace velmora::glitch_seeder {

namespace py = pybind11;
namespace vb = velmora::bind;
namespace ca = velmora::core::anomaly;

extern vb::ModuleRef this_module;

// The eight injectors, in the module's definition order.
void register_injectors(py::module_& m);
// AnomalyKFold, MCARImputationKFold, the four point presets and the four
// consecutive-run splitters.
void register_splitters(py::module_& m);

}  // namespace velmora::glitch_seeder
