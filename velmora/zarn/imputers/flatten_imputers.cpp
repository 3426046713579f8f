// velmora.zarn.imputers.flatten_imputers: imputers that hand the window matrix of a
// series to a general-purpose imputer (`model_imputer`: an iterative or a
// nearest-neighbour imputer), so that each gap is filled from the values around it in
// time and from the other columns.  A clone of `model_imputer` is fitted for every
// transform; cells it leaves empty (and everything, when it is None) take the values of
// a clone of `base_imputer`.
#include <algorithm>

#include "bind/toolkit.hpp"
#include "bind/within.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::flatten_imputers {
namespace {

py::object np() { return vb::import("numpy"); }

// The largest block of neighbour distances (MB) the window imputer works on at once.
constexpr double kNeighbourBlockMB = 64.0;

py::object impute_windows(py::object self, py::object H) {
    py::object gap = np().attr("isnan")(H);
    if (!vb::truth(gap.attr("any")())) return H;
    py::object first = self.attr("_initial_fill")(H);
    py::object model = self.attr("model_imputer");
    if (model.is_none()) return first;
    py::object fresh = vb::import_attr("velmora.zarn.imputers.imputer_base", "fresh_estimator");
    py::object got;
    {
        // A nearest-neighbour imputer measures every window that holds a gap against every
        // window; its distances are taken in blocks of at most kNeighbourBlockMB (or the
        // caller's smaller working_memory), so memory stays bounded as the windows grow.
        py::object config = vb::import_attr("sklearn", "get_config")()["working_memory"];
        const double asked = config.is_none() ? kNeighbourBlockMB : config.cast<double>();
        vb::Within bounded(vb::import_attr("sklearn", "config_context")(
            py::arg("working_memory") = std::min(asked, kNeighbourBlockMB)));
        got = np().attr("array")(fresh(model).attr("fit_transform")(H), py::arg("dtype") = "float64");
    }
    // An imputer that drops columns without observations (or adds indicator columns)
    // gives a matrix that no longer lines up with the windows: keep the first fill.
    if (got.attr("shape").not_equal(H.attr("shape"))) return first;
    return np().attr("where")(np().attr("isnan")(got), first, got);
}

}  // namespace
}  // namespace velmora::flatten_imputers

PYBIND11_MODULE(flatten_imputers, m) {
    using namespace velmora::flatten_imputers;
    py::object base = vb::import_attr("velmora.zarn.imputers.imputer_base", "WindowedImputerBase");
    const char* docs[] = {"Fills the windows of a series with an iterative imputer (`model_imputer`).",
                          "Fills the windows of a series with a nearest-neighbour imputer (`model_imputer`)."};
    const char* names[] = {"FlattenIterativeImputer", "FlattenKNNImputer"};
    for (int i = 0; i < 2; ++i) {
        vb::ClassBuilder(m, names[i], {base})
            .doc(docs[i])
            .init({vb::arg("time_column", -1), vb::arg("missing_values", py::object(np().attr("nan"))),
                   vb::arg("enable_fillna", true), vb::arg("order", 5), vb::arg("base_imputer", py::none()),
                   vb::arg("model_imputer", py::none())})
            .method("_impute_windows", {vb::arg("windows")}, &impute_windows)
            .finish();
    }
}
