// velmora.deps.zarn.failure_prediction.preprocessing: the key table and the failure
// targets of failure prediction.  A prediction point is an asset and a time stamp: each
// sensor reading's time floored to the prediction interval, one point per asset and
// interval.  A point is labelled with the type of the asset's first failure that falls
// after it and within the detection window, else "none".
#include "bind/datetimes.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace velmora::preprocessing {
namespace {

py::object pd() { return vb::import("pandas"); }

py::list names(std::initializer_list<py::object> items) {
    py::list out;
    for (const auto& i : items) out.append(i);
    return out;
}

py::object generate_key_col(py::object sensor_table, py::object datetime_column, py::object asset_column,
                            py::object interval) {
    py::object times = vb::to_datetime(sensor_table[datetime_column]).attr("dt").attr("floor")(interval);
    py::dict cols;
    cols["asset_id"] = sensor_table[asset_column].attr("to_numpy")();
    cols["datetime"] = times.attr("to_numpy")();
    py::object keys = pd().attr("DataFrame")(cols).attr("dropna")().attr("drop_duplicates")();
    return keys.attr("sort_values")(names({py::str("asset_id"), py::str("datetime")}))
        .attr("reset_index")(py::arg("drop") = true);
}

py::object generate_failure_targets(py::object failure_table, py::object keys, py::object window,
                                    py::object asset_column, py::object failure_datetime_column,
                                    py::object failure_type_column) {
    const py::str asset("asset_id"), when("datetime"), type("_failure_type");
    py::list key_cols = names({asset, when});
    py::list picked = names({asset_column, failure_datetime_column, failure_type_column});
    py::dict rename;
    rename[asset_column] = "asset_id";
    rename[failure_datetime_column] = "_failure_time";
    rename[failure_type_column] = "_failure_type";
    py::object failures = failure_table[picked].attr("rename")(py::arg("columns") = rename);
    failures = failures.attr("assign")(py::arg("_failure_time") = vb::to_datetime(failures["_failure_time"]));
    py::object base = keys[key_cols];
    py::object pairs = base.attr("merge")(failures, py::arg("on") = "asset_id", py::arg("how") = "inner");
    py::object span = pd().attr("Timedelta")(window);
    py::object after = vb::compare(pairs["_failure_time"], pairs["datetime"], Py_GT);
    py::object within = vb::compare(pairs["_failure_time"], pairs["datetime"].attr("__add__")(span), Py_LE);
    pairs = pairs[after.attr("__and__")(within)];
    pairs = pairs.attr("sort_values")("_failure_time").attr("drop_duplicates")(key_cols);
    py::object out =
        base.attr("merge")(pairs[names({asset, when, type})], py::arg("on") = key_cols, py::arg("how") = "left");
    py::object labels = out["_failure_type"].attr("astype")("object");
    out = out.attr("assign")(py::arg("target_label") =
                                 labels.attr("where")(labels.attr("notna")(), "none").attr("astype")("str"));
    return out[names({asset, when, py::str("target_label")})];
}

}  // namespace
}  // namespace velmora::preprocessing

PYBIND11_MODULE(preprocessing, m) {
    using namespace velmora::preprocessing;
    vb::def(m, "generate_key_col",
            {vb::arg("sensor_table"), vb::arg("datetime_column"), vb::arg("asset_column"), vb::arg("interval")},
            &generate_key_col,
            "The prediction points: columns \"asset_id\" and \"datetime\" (each reading's time floored to the\n"
            "interval), one row per asset and interval, sorted.");
    vb::def(m, "generate_failure_targets",
            {vb::arg("failure_table"), vb::arg("keys"), vb::arg("window"), vb::arg("asset_column"),
             vb::arg("failure_datetime_column"), vb::arg("failure_type_column")},
            &generate_failure_targets,
            "The key table with \"target_label\": the type (as text) of the asset's first failure after the\n"
            "point and within the window, else \"none\".");
}
