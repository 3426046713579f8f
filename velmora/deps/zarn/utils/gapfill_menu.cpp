// velmora.deps.zarn.utils.gapfill_menu: the imputation catalogue.  One DAG of a single
// stage whose seven steps are the interpolating imputers, each alone a whole pipeline,
// so a path search compares the interpolation methods on the caller's data.  The DAG is
// built anew on every call.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::gapfill_menu {
vb::ModuleRef this_module;

namespace {
constexpr std::pair<const char*, const char*> kSteps[] = {
    {"akimaimputer", "AkimaImputer"},   {"barycentricimputer", "BaryCentricImputer"},
    {"cubicimputer", "CubicImputer"},   {"quadraticimputer", "QuadraticImputer"},
    {"linearimputer", "LinearImputer"}, {"polynomialimputer", "PolynomialImputer"},
    {"splineImputer", "SplineImputer"},
};

py::object get_timeseries_imputers_dag() {
    py::list stage;
    for (const auto& [name, cls] : kSteps) stage.append(py::make_tuple(name, this_module.get(cls)()));
    py::list stages;
    stages.append(stage);
    return stages;
}
}  // namespace
}  // namespace velmora::gapfill_menu

PYBIND11_MODULE(gapfill_menu, m) {
    using namespace velmora::gapfill_menu;
    this_module.set(m);
    for (const auto& step : kSteps)
        m.attr(step.second) = vb::import_from("velmora.deps.zarn.imputation.interpolators", step.second);
    vb::def(m, "get_timeseries_imputers_dag", {}, &get_timeseries_imputers_dag,
            "A DAG of one stage: the seven interpolating imputers, each built with its defaults.");
}
