// velmora.deps.zarn.pipeline.execution_types.exploration.zarn_spark_transform: the run of
// a functional graph on Spark: every path's pipeline is fitted on X as one Spark task (the
// single-node run's _fit_path); scores are NaN as there.  No path is fitted once
// total_execution_time minutes are spent (-1: no budget): a task that starts after the
// deadline gives no pipeline for its path (None, as every search gives for a path it did
// not reach), and the run says how many it fitted.  A path whose fit fails keeps its
// unfitted pipeline.
#include "bind/chained.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::spark_transform {
namespace {

vb::ModuleRef this_module;

py::object logger() { return vb::import("logging").attr("getLogger")(this_module.get("__name__")); }

// (pipeline, fitted, skipped) of one path; the deadline is in epoch seconds (None: none).
// A path skipped for the deadline has no pipeline (None).
py::object spark_fit_path(py::object path, py::object data, py::object deadline) {
    if (!deadline.is_none() && vb::import_attr("time", "time")().cast<double>() > deadline.cast<double>())
        return py::make_tuple(py::none(), false, true);
    py::tuple r = vb::import_from("velmora.deps.zarn.pipeline.execution_types.exploration.zarn_single_node_transform",
                                  "_fit_path")(path, data.attr("value"));
    return py::make_tuple(r[0], r[1], false);
}

py::object run(py::object X, py::object sc, py::object paths_in, py::object total_execution_time, py::object queue) {
    if (paths_in.is_none()) vb::raise(vb::exc_ValueError(), "paths must be given: the paths of the stage graph");
    py::list paths(paths_in);
    if (sc.is_none()) sc = vb::import_from("pyspark", "SparkContext").attr("getOrCreate")();
    py::object np = vb::import("numpy");
    py::list ests, scores, stds;
    if (py::len(paths) > 0) {
        py::object data = sc.attr("broadcast")(X);
        py::object deadline = py::none();
        if (!total_execution_time.is_none() && !vb::eq(total_execution_time, py::int_(-1)))
            deadline =
                py::float_(vb::import_attr("time", "time")().cast<double>() + vb::to_real(total_execution_time) * 60.0);
        py::object fn = vb::import_attr("functools", "partial")(this_module.get("_spark_fit_path"),
                                                                py::arg("data") = data, py::arg("deadline") = deadline);
        py::list fitted;
        try {
            fitted = sc.attr("parallelize")(paths, py::len(paths)).attr("map")(fn).attr("collect")();
        } catch (py::error_already_set& e) {
            // Releasing the data can fail too once Spark is gone: the run's own error is raised.
            vb::clean_up_during(e, logger(), "releasing the broadcast data", [&] { data.attr("unpersist")(); });
            throw;
        } catch (...) {
            vb::clean_up_during(nullptr, logger(), "releasing the broadcast data", [&] { data.attr("unpersist")(); });
            throw;
        }
        data.attr("unpersist")();
        long long skipped = 0;
        for (py::handle r : fitted) skipped += vb::truth(r[py::int_(2)]) ? 1 : 0;
        if (skipped > 0)
            logger().attr("warning")("The time budget of %s minutes was spent: %d of %d paths were fitted",
                                     total_execution_time, static_cast<long long>(py::len(paths)) - skipped,
                                     py::len(paths));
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
    vb::def(m, "_spark_fit_path", {vb::arg("path"), vb::arg("data"), vb::arg("deadline", py::none())}, &spark_fit_path,
            "Spark task: the single-node run's _fit_path on the broadcast X, and whether it was skipped\n"
            "(started after the deadline, in epoch seconds: the pipeline is then None).");
    vb::def(
        m, "zarn_spark_transform",
        {vb::arg("X"), vb::arg("sc", py::none()), vb::arg("paths", py::none()), vb::arg("param_grid", py::none()),
         vb::arg("total_execution_time", 10)},
        [](py::object X, py::object sc, py::object paths, py::object, py::object total) -> py::object {
            return run(X, sc, paths, total, py::none());
        },
        "Fits every path's transformers on X on Spark: (pipelines, NaN scores, number of paths, NaN stds).");
    vb::def(
        m, "zarn_spark_transform_async",
        {vb::arg("X"), vb::arg("sc", py::none()), vb::arg("paths", py::none()), vb::arg("param_grid", py::none()),
         vb::arg("total_execution_time", 10), vb::arg("result_queue", py::none())},
        [](py::object X, py::object sc, py::object paths, py::object, py::object total,
           py::object queue) -> py::object {
            run(X, sc, paths, total, queue);
            return py::none();
        },
        "The same, putting the complete result on result_queue.");
}
