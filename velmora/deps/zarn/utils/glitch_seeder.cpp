// velmora.deps.zarn.utils.glitch_seeder: helpers of the path search: pipeline ids, the
// graph types, the verbosity of base learners, printing of paths and results, and the
// expansion of paths and a parameter grid into one grid per path (also used by the
// search back-ends, so that a path's candidates are the same everywhere).
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::glitch_seeder {
namespace {

vb::ModuleRef this_module;

py::object step_name(py::handle step) { return step[py::int_(0)]; }

// The text of a pipeline: its step names joined by " -> " (a pipeline-like object with
// steps), else the object's own text.
py::object pipeline_str(py::handle pipeline) {
    py::object steps = vb::getattr(pipeline, "steps", py::none());
    if (steps.is_none()) return py::str(pipeline);
    py::list names;
    for (py::handle s : steps) names.append(py::str(step_name(s)));
    return py::str(" -> ").attr("join")(names);
}

// The grid dictionary of a KnobLattice, a mapping, or None.
py::dict grid_dict(py::handle param_grid) {
    if (param_grid.is_none()) return py::dict();
    if (vb::hasattr(param_grid, "get_param_grid")) return py::dict(param_grid.attr("get_param_grid")());
    if (py::isinstance<py::dict>(param_grid)) return py::reinterpret_borrow<py::dict>(param_grid);
    vb::raise(vb::exc_TypeError(), "param_grid must be a KnobLattice, a dictionary or None, got " +
                                       py::str(py::type::of(param_grid).attr("__name__")).cast<std::string>());
}

// One grid per path: the entries whose key names one of the path's steps
// ("<step>__<parameter>").
py::object gen_pipeline_and_grid(py::object paths, py::object param_grid) {
    py::dict grid = grid_dict(param_grid);
    py::list pipelines, grids;
    for (py::handle path : paths) {
        py::list steps;
        py::set names;
        for (py::handle step : path) {
            steps.append(step);
            names.add(step_name(step));
        }
        py::dict g;
        for (auto item : grid) {
            py::str key = py::str(item.first);
            py::object parts = key.attr("split")("__", 1);
            if (py::len(parts) == 2 && names.contains(parts[py::int_(0)]))
                g[item.first] = py::module_::import("builtins").attr("list")(item.second);
        }
        pipelines.append(steps);
        grids.append(g);
    }
    return py::make_tuple(pipelines, grids);
}

py::object verbosity_to_verbose_mapping(py::object verbosity) {
    if (vb::is_text(verbosity, "low")) return py::int_(0);
    if (vb::is_text(verbosity, "medium")) return py::int_(1);
    if (vb::is_text(verbosity, "high")) return py::int_(2);
    vb::raise(vb::exc_ValueError(),
              "verbosity must be \"low\", \"medium\" or \"high\", got " + py::repr(verbosity).cast<std::string>());
}

py::object print_paths(py::object paths) {
    py::object print = py::module_::import("builtins").attr("print");
    long i = 0;
    for (py::handle path : paths) {
        py::list names;
        for (py::handle step : path) names.append(py::str(step_name(step)));
        print(py::str("{}: {}").format(i++, py::str(" -> ").attr("join")(names)));
    }
    return py::none();
}

py::object print_estimators_and_scores(py::object best_estimators, py::object best_scores) {
    py::object print = py::module_::import("builtins").attr("print");
    py::list ests(best_estimators), scores(best_scores);
    for (std::size_t i = 0; i < py::len(ests); ++i) {
        py::object score = i < py::len(scores) ? py::object(scores[i]) : py::object(py::none());
        print(py::str("{}: {} score={}").format(i, pipeline_str(ests[i]), score));
    }
    return py::none();
}

}  // namespace
}  // namespace velmora::glitch_seeder

PYBIND11_MODULE(glitch_seeder, m) {
    using namespace velmora::glitch_seeder;
    this_module.set(m);
    // Graph types: 2 is the functional DAG.  Made with the enumeration's functional API,
    // bound to this module so that members pickle by name.
    py::object Enum = vb::import_attr("enum", "Enum");
    py::list members;
    members.append(py::make_tuple("Default", 1));
    members.append(py::make_tuple("Functional", 2));
    m.attr("GraphType") = Enum("GraphType", members, py::arg("module") = m.attr("__name__"));
    m.attr("GraphType").attr("__doc__") =
        "Graph types of the path search: Default (1) and Functional (2, a functional DAG).";

    vb::def(
        m, "create_pipeline_id", {}, []() -> py::object { return py::str(vb::import("uuid").attr("uuid4")()); },
        "A new identifier of a path search (a UUID text).");
    vb::def(m, "verbosity_to_verbose_mapping", {vb::arg("verbosity")}, &verbosity_to_verbose_mapping,
            "The verbose level of a base learner for a verbosity: low 0, medium 1, high 2.");
    vb::def(m, "print_paths", {vb::arg("paths")}, &print_paths, "Prints each path as its step names.");
    vb::def(m, "print_estimators_and_scores", {vb::arg("best_estimators"), vb::arg("best_scores")},
            &print_estimators_and_scores, "Prints each path's best pipeline with its score.");
    vb::def(
        m, "get_pipeline_str", {vb::arg("pipeline")}, [](py::object p) -> py::object { return pipeline_str(p); },
        "The step names of a pipeline joined by \" -> \".");
    vb::def(m, "gen_pipeline_and_grid", {vb::arg("paths"), vb::arg("param_grid")}, &gen_pipeline_and_grid,
            "(steps of every path, grid of every path): a path's grid holds the entries whose key\n"
            "names one of its steps (\"<step>__<parameter>\").");
}
