// velmora.deps.zarn.pipeline.knob_lattice: KnobLattice, the holder of one parameter grid
// (parameter key -> list of candidate values).  A grid starts empty or as a private deep
// copy of one of the ready-made grids of the hyper_params package, which is imported only
// when a grid of that type is asked for.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::knob_lattice {
namespace {

vb::ModuleRef this_module;

// Grid types in the order the constructor tests them, with the module of hyper_params
// whose PARAM_GRID each copies.  "empty" is tested first and imports nothing.
struct GridType {
    const char* key;
    const char* module;
};
constexpr GridType kGridTypes[] = {
    {"classification_fine_grid", "classification_fine_grid"},
    {"regression_fine_grid", "regression_fine_grid"},
    {"anomaly_detection_fine_grid", "anomaly_detection_fine_grid"},
    {"survival_analysis_fine_grid", "survival_analysis_fine_grid"},
    {"imbalanced_classification_fine_grid", "imbalanced_fine_grid"},
    {"imputation_iid_grid", "imputation_iid_grid"},
    {"imputation_time_series_grid", "imputation_time_series_grid"},
    {"forward_trial_fine_grid", "forward_trial_fine_grid"},
};

// The module of hyper_params that holds a ready-made grid, as a dotted name.
std::string grid_module(const GridType& g) {
    // Relative to this module's package: velmora.deps.zarn.pipeline.hyper_params.<module>
    const std::string package = this_module.name().substr(0, this_module.name().rfind('.'));
    return package + ".hyper_params." + g.module;
}

py::object init(py::object self, py::object gridtype) {
    self.attr("default_param_grid") = py::dict();
    // The keys the grid started with when the library chose it (a ready-made grid): the
    // path search warns of those whose step a graph lacks, and refuses any other such key.
    self.attr("_ready_made_keys") = py::frozenset(py::set());
    if (vb::is_text(gridtype, "empty")) {
        self.attr("default_param_grid") = py::dict();
        return py::none();
    }
    for (const GridType& g : kGridTypes) {
        if (!vb::is_text(gridtype, g.key)) continue;
        const std::string dotted = grid_module(g);
        py::object grid = vb::import_from(dotted.c_str(), "PARAM_GRID");
        self.attr("default_param_grid") = vb::import("copy").attr("deepcopy")(grid);
        self.attr("_ready_made_keys") = py::frozenset(grid);
        return py::none();
    }
    this_module.get("LOGGER").attr("error")(
        "Wrong gridtype provided. Available types are \"classification_fine_grid\",\"regression_fine_grid\", "
        "\"anomaly_detection_fine_grid\" and \"empty\".");
    return py::none();
}

// Every key of every ready-made grid: the steps of the catalogues they tune.
py::object ready_made_grid_keys() {
    py::set keys;
    for (const GridType& g : kGridTypes) {
        const std::string dotted = grid_module(g);
        for (py::handle key : vb::import_from(dotted.c_str(), "PARAM_GRID")) keys.add(key);
    }
    return py::frozenset(keys);
}

py::object get_param(py::object self, py::object key) {
    py::object grid = self.attr("default_param_grid");
    if (vb::contains(grid, key)) return grid[key];
    return py::dict();
}

py::object set_param_grid(py::object self, py::object key_value_dict) {
    // Reset first, and fill from a complete update only, so that a failing update (pairs
    // that break off part way) leaves an empty grid rather than a partial one.
    py::dict grid;
    self.attr("default_param_grid") = grid;
    self.attr("_ready_made_keys") = py::frozenset(py::set());  // the caller's grid from now on
    py::dict staged;
    staged.attr("update")(key_value_dict);
    grid.attr("update")(staged);
    return py::none();
}

py::object to_str(py::object self) {
    py::object name = py::type::of(self).attr("__name__");
    return py::str("{}(Parameters={})").format(name, py::str(self.attr("default_param_grid")));
}

}  // namespace
}  // namespace velmora::knob_lattice

PYBIND11_MODULE(knob_lattice, m) {
    using namespace velmora::knob_lattice;
    this_module.set(m);
    m.attr("copy") = vb::import("copy");
    m.attr("logging") = vb::import("logging");
    m.attr("LOGGER") = vb::import("logging").attr("getLogger")(m.attr("__name__"));

    vb::def(m, "_ready_made_grid_keys", {}, &ready_made_grid_keys,
            "The keys of every ready-made grid type (a frozenset): the '<step>__<parameter>' keys of\n"
            "the catalogues' steps.");

    vb::ClassBuilder(m, "KnobLattice", {})
        .doc(
            "A parameter grid: a dictionary from parameter keys to lists of candidate values, in\n"
            "default_param_grid.  gridtype \"empty\" starts empty; a ready-made grid type\n"
            "(\"classification_fine_grid\", \"regression_fine_grid\", ...) starts as a private deep\n"
            "copy of that grid.")
        .init({vb::arg("gridtype", "empty")}, &init)
        .method("get_param", {vb::arg("key")}, &get_param,
                "The candidates stored under key (the stored object), or a new empty dict.")
        .method(
            "get_param_grid", {}, [](py::object self) -> py::object { return self.attr("default_param_grid"); },
            "The grid dictionary itself.")
        .method(
            "set_param", {vb::arg("key"), vb::arg("value")},
            [](py::object self, py::object key, py::object value) -> py::object {
                self.attr("default_param_grid")[key] = value;
                return py::none();
            },
            "Stores value under key (no copy).")
        .method("set_param_grid", {vb::arg("key_value_dict")}, &set_param_grid,
                "Replaces the grid by a new dictionary updated from key_value_dict.")
        .method("__str__", {}, &to_str)
        .method("__repr__", {}, [](py::object self) -> py::object { return self.attr("__str__")(); })
        .finish();
}
