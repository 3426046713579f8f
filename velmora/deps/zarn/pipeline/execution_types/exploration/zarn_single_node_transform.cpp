// velmora.deps.zarn.pipeline.execution_types.exploration.zarn_single_node_transform: the
// run of a functional graph on one machine.  Its paths are chains of transformers with
// no target: every path becomes a scikit-learn Pipeline of clones of its steps, fitted on
// X.  There is nothing to score, so every score is NaN; a path whose fit fails keeps its
// unfitted pipeline (with a warning).  No path starts once total_execution_time minutes
// are spent (-1: no budget): the paths not reached have no pipeline (None), and the run
// says how many it fitted.  The grid is not applied: the steps keep their settings.
#include <string>

#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::single_node_transform {
namespace {

vb::ModuleRef this_module;

// (pipeline, fitted): the path's pipeline of clones, fitted on X when it can be.
py::object fit_path(py::object path, py::object X) {
    py::object pipeline = vb::import_attr("sklearn.pipeline", "Pipeline")(vb::cloned_steps(path));
    try {
        pipeline.attr("fit")(X);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        vb::warn(vb::import_attr("sklearn.exceptions", "FitFailedWarning"),
                 "Path failed to fit: " + py::str(e.value()).cast<std::string>());
        return py::make_tuple(pipeline, false);
    }
    return py::make_tuple(pipeline, true);
}

py::object run(py::object X, py::object paths_in, py::object total_execution_time, py::object queue) {
    if (paths_in.is_none()) vb::raise(vb::exc_ValueError(), "paths must be given: the paths of the stage graph");
    py::list paths(paths_in);
    py::object np = vb::import("numpy");
    py::object clock = vb::import_attr("time", "monotonic");
    const double t0 = clock().cast<double>();
    const bool budget = !total_execution_time.is_none() && !vb::eq(total_execution_time, py::int_(-1));
    py::list ests, scores, stds;
    auto put = [&] {
        if (vb::truth(queue))
            queue.attr("put")(
                py::make_tuple(ests.attr("copy")(), scores.attr("copy")(), py::len(paths), stds.attr("copy")()));
    };
    for (py::handle path : paths) {
        if (budget && (clock().cast<double>() - t0) / 60.0 > vb::to_real(total_execution_time)) break;
        ests.append(fit_path(py::reinterpret_borrow<py::object>(path), X)[py::int_(0)]);
        scores.append(np.attr("nan"));
        stds.append(np.attr("nan"));
        put();
    }
    // The paths the budget left: one entry each, so that the result covers every path.
    const std::size_t fitted = py::len(ests);
    if (fitted < py::len(paths)) {
        vb::import("logging")
            .attr("getLogger")(this_module.get("__name__"))
            .attr("warning")("The time budget of %s minutes was spent: %d of %d paths were fitted",
                             total_execution_time, static_cast<long long>(fitted), py::len(paths));
        while (py::len(ests) < py::len(paths)) {
            ests.append(py::none());
            scores.append(np.attr("nan"));
            stds.append(np.attr("nan"));
        }
        put();
    }
    return py::make_tuple(ests, scores, py::len(paths), stds);
}

}  // namespace
}  // namespace velmora::single_node_transform

PYBIND11_MODULE(zarn_single_node_transform, m) {
    using namespace velmora::single_node_transform;
    this_module.set(m);
    vb::def(m, "_fit_path", {vb::arg("path"), vb::arg("X")}, &fit_path,
            "(pipeline of the path's steps, whether it could be fitted on X).");
    vb::def(
        m, "zarn_single_node_transform",
        {vb::arg("X"), vb::arg("paths", py::none()), vb::arg("param_grid", py::none()),
         vb::arg("total_execution_time", 10)},
        [](py::object X, py::object paths, py::object, py::object total) -> py::object {
            return run(X, paths, total, py::none());
        },
        "Fits every path's transformers on X: (pipelines, NaN scores, number of paths, NaN stds).");
    vb::def(
        m, "zarn_single_node_transform_async",
        {vb::arg("X"), vb::arg("paths", py::none()), vb::arg("param_grid", py::none()),
         vb::arg("total_execution_time", 10), vb::arg("result_out", py::none())},
        [](py::object X, py::object paths, py::object, py::object total, py::object queue) -> py::object {
            run(X, paths, total, queue);
            return py::none();
        },
        "The same, putting the pipelines so far on result_out after every path.");
}
