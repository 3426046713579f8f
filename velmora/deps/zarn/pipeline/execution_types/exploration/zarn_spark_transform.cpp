// velmora.deps.zarn.pipeline.execution_types.exploration.zarn_spark_transform: the run of
// a functional graph on Spark: every path's pipeline is fitted on X as one Spark task (the
// single-node run's _fit_path); scores are NaN as there.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::spark_transform {
namespace {

vb::ModuleRef this_module;

py::object spark_fit_path(py::object path, py::object data) {
    return vb::import_from("velmora.deps.zarn.pipeline.execution_types.exploration.zarn_single_node_transform",
                           "_fit_path")(path, data.attr("value"));
}

py::object run(py::object X, py::object sc, py::object paths_in, py::object queue) {
    if (paths_in.is_none()) vb::raise(vb::exc_ValueError(), "paths must be given: the paths of the stage graph");
    py::list paths(paths_in);
    if (sc.is_none()) sc = vb::import_from("pyspark", "SparkContext").attr("getOrCreate")();
    py::object np = vb::import("numpy");
    py::list ests, scores, stds;
    if (py::len(paths) > 0) {
        py::object data = sc.attr("broadcast")(X);
        py::object fn =
            vb::import_attr("functools", "partial")(this_module.get("_spark_fit_path"), py::arg("data") = data);
        py::list fitted;
        try {
            fitted = sc.attr("parallelize")(paths, py::len(paths)).attr("map")(fn).attr("collect")();
        } catch (...) {
            data.attr("unpersist")();
            throw;
        }
        data.attr("unpersist")();
        for (py::handle r : fitted) {
            ests.append(r[py::int_(0)]);
            scores.append(np.attr("nan"));
            stds.append(np.attr("nan"));
        }
    }
    py::tuple out = py::make_tuple(ests, scores, py::len(paths), stds);
    if (vb::truth(queue)) queue.attr("put")(out);
    return out;
}

}  // namespace
}  // namespace velmora::spark_transform

PYBIND11_MODULE(zarn_spark_transform, m) {
    using namespace velmora::spark_transform;
    this_module.set(m);
    vb::def(m, "_spark_fit_path", {vb::arg("path"), vb::arg("data")}, &spark_fit_path,
            "Spark task: the single-node run's _fit_path on the broadcast X.");
    vb::def(
        m, "zarn_spark_transform",
        {vb::arg("X"), vb::arg("sc", py::none()), vb::arg("paths", py::none()), vb::arg("param_grid", py::none()),
         vb::arg("total_execution_time", 10)},
        [](py::object X, py::object sc, py::object paths, py::object, py::object) -> py::object {
            return run(X, sc, paths, py::none());
        },
        "Fits every path's transformers on X on Spark: (pipelines, NaN scores, number of paths, NaN stds).");
    vb::def(
        m, "zarn_spark_transform_async",
        {vb::arg("X"), vb::arg("sc", py::none()), vb::arg("paths", py::none()), vb::arg("param_grid", py::none()),
         vb::arg("total_execution_time", 10), vb::arg("result_queue", py::none())},
        [](py::object X, py::object sc, py::object paths, py::object, py::object, py::object queue) -> py::object {
            run(X, sc, paths, queue);
            return py::none();
        },
        "The same, putting the complete result on result_queue.");
}
